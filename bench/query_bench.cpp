// What a search text costs with its length: for texts of several shapes repeated from 10 B
// to 100 KB, the time per byte of parsing it and of the whole search_notes over a generated
// brain (5,000 notes, ~15 MB by default). Beside them the floors: one pass over the text, and one
// word found in over half the notes, which any search of such words pays per word.
// Usage: query_bench [--runs N] [--notes N] [--bytes N] [--limit-ms N]
//   --limit-ms: a search of one shape that takes longer is not tried at the larger sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gen_brain.h"
#include "search/query_parser.h"
#include "search/search_command.h"

namespace {

using Clock = std::chrono::steady_clock;

// The median of `runs` timings of `work`, in nanoseconds.
double median_ns(int runs, const std::function<void()>& work) {
  std::vector<double> ns;
  for (int k = 0; k < runs; ++k) {
    auto t = Clock::now();
    work();
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t).count());
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

std::string repeated(const std::string& unit, std::size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double limit_ms = 10'000;
  quillery::bench::BrainOptions options;
  options.notes = 5000;
  options.target_bytes = 15'000'000;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--runs") && k + 1 < argc) runs = std::max(1, std::atoi(argv[++k]));
    else if (!std::strcmp(argv[k], "--notes") && k + 1 < argc) options.notes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--bytes") && k + 1 < argc) options.target_bytes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--limit-ms") && k + 1 < argc) limit_ms = std::strtod(argv[++k], nullptr);
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--notes N] [--bytes N] [--limit-ms N]\n", argv[0]);
      return 2;
    }
  }
  std::string base = quillery::bench::make_temp_dir("quillery-query-bench");
  auto brain = quillery::bench::generate_brain(base + "/notes", options);
  auto state = quillery::search::open_search_state(base + "/index", brain.root);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  std::printf("brain: %zu notes, %.1f MB\n", brain.notes, static_cast<double>(brain.bytes) / 1e6);

  auto search = [&](const std::string& q) { return quillery::search::search_notes(q, **state); };
  std::string floor_text = repeated("a ", 100'000);
  double pass_ns = median_ns(runs, [&] {
    volatile auto spaces = std::count(floor_text.begin(), floor_text.end(), ' ');
    (void)spaces;
  });
  double word_ms = median_ns(runs, [&] { (void)search("the"); }) / 1e6;
  std::printf("floors: one pass over the text %.2f ns/B; one word in over half the notes (\"the\") %.1f ms\n\n",
              pass_ns / static_cast<double>(floor_text.size()), word_ms);

  const std::vector<std::string> units = {"{a}", "a ", "the ", "\"a b ", "+a -b ", "(a) ", "安装", "🎉 "};
  const std::size_t sizes[] = {10, 100, 1000, 10'000, 100'000};
  std::printf("%-10s %-14s", "text", "");
  for (auto size : sizes) std::printf(" %12zu B", size);
  std::printf("\n");
  for (const auto& unit : units) {
    std::printf("%-10s %-14s", ("\"" + unit + "\"").c_str(), "parse ns/B");
    for (auto size : sizes) {
      std::string text = repeated(unit, size);
      double ns = median_ns(runs, [&] { (void)quillery::search::parse_query(text).has_value(); });
      std::printf(" %14.2f", ns / static_cast<double>(text.size()));
    }
    std::printf("\n%-10s %-14s", "", "search µs/B");
    bool too_slow = false;
    for (auto size : sizes) {
      std::string text = repeated(unit, size);
      if (too_slow) {
        std::printf(" %14s", "-");
        continue;
      }
      bool refused = false;
      double ns = median_ns(too_slow ? 1 : runs, [&] { refused = !search(text).has_value(); });
      too_slow = ns / 1e6 > limit_ms;
      std::printf(" %13.2f%s", ns / 1e3 / static_cast<double>(text.size()), refused ? "r" : " ");
    }
    std::printf("\n");
  }
  std::printf("\nr: refused (its error answered). -: not tried, the size before took over %.0f ms.\n", limit_ms);

  // The dearest text that is searched: the 64 most frequent words (as many as a search takes).
  std::string frequent;
  std::size_t words = 0;
  for (const auto& w : quillery::bench::vocabulary()) {
    if (w.size() < 3) continue;
    frequent += (frequent.empty() ? "" : " ") + w;
    if (++words == 64) break;
  }
  double frequent_ms = median_ns(runs, [&] { (void)search(frequent); }) / 1e6;
  std::printf("the %zu most frequent words at once (%zu B): %.1f ms, %.1fx the one-word floor\n", words,
              frequent.size(), frequent_ms, frequent_ms / word_ms);
  quillery::bench::remove_tree(base);
  return 0;
}
