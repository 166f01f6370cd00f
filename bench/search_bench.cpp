// Full-text search figures over a generated brain (10,000 notes, ~30 MB by default):
// the start-up rebuild (open, empty, index every note, commit) and its throughput, the
// median and 95th percentile of search_notes over 50 fixed queries, and the time from a
// note's save to its first hit through the watcher.
// Usage: search_bench [--runs N] [--notes N] [--bytes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "gen_brain.h"
#include "platform/fs.h"
#include "search/index_watcher.h"
#include "search/search_command.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillery::search::SearchState;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::vector<std::string> queries() {
  const auto& vocab = quillery::bench::vocabulary();
  std::vector<std::string> q = {
      // topic words, frequent to rare
      "meeting", "budget", "roadmap", "invoice", "hotel", "recipe", "latency", "mortgage", "thesis",
      "postmortem", "renovation", "passport", "pronunciation", "café", "İstanbul",
      // names
      "Maya", "Müller", "Tanaka", "García", "Okafor",
      // phrases
      "\"follow up\"", "\"action item\"", "\"next week\"", "\"budget review\"", "\"design review\"",
      // several words
      "hotel flight", "sprint retro", "tax insurance", "coffee morning", "bug fix",
      // operators and fields
      "+budget -draft", "meeting AND agenda", "section:work", "filename:plan", "roadmap NOT launch",
      // folding and other scripts
      "cafe", "munchen", "東京", "москва", "Ζεύς",
  };
  // rare words from the long tail
  for (std::size_t k = 0; q.size() < 50; ++k) q.push_back(vocab[300 + 370 * k]);
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  quillery::bench::BrainOptions options;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--runs") && k + 1 < argc) runs = std::max(1, std::atoi(argv[++k]));
    else if (!std::strcmp(argv[k], "--notes") && k + 1 < argc) options.notes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--bytes") && k + 1 < argc) options.target_bytes = std::strtoul(argv[++k], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--notes N] [--bytes N]\n", argv[0]);
      return 2;
    }
  }

  std::string base = quillery::bench::make_temp_dir("quillery-search-bench");
  std::string notes = base + "/notes", index = base + "/index";
  auto brain = quillery::bench::generate_brain(notes, options);
  std::printf("brain: %zu notes, %.1f MB\n", brain.notes, static_cast<double>(brain.bytes) / 1e6);

  // Each run is a fresh start over the index the previous run left, as at every launch.
  std::vector<double> rebuild, rebuild_cpu;
  std::shared_ptr<SearchState> state;
  for (int r = 0; r < runs; ++r) {
    state.reset();
    auto t = Clock::now();
    double cpu = thread_cpu_ms();
    auto s = quillery::search::open_search_state(index, notes);
    rebuild.push_back(ms_since(t));
    rebuild_cpu.push_back(thread_cpu_ms() - cpu);
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().c_str());
      return 1;
    }
    state = *s;
  }
  double rebuild_median = percentile(rebuild, 0.5);
  std::printf("rebuild: median %.0f ms, best %.0f ms over %d runs; %.1f MB/s (main thread CPU: median %.0f ms)\n",
              rebuild_median, *std::min_element(rebuild.begin(), rebuild.end()), runs,
              static_cast<double>(brain.bytes) / 1e6 / (rebuild_median / 1000), percentile(rebuild_cpu, 0.5));

  auto qs = queries();
  std::vector<double> times;
  std::size_t total_hits = 0;
  for (int round = 0; round < 1 + runs; ++round) {
    for (const auto& q : qs) {
      auto t = Clock::now();
      auto hits = quillery::search::search_notes(q, *state);
      double ms = ms_since(t);
      if (!hits) {
        std::fprintf(stderr, "query %s: %s\n", q.c_str(), hits.error().c_str());
        return 1;
      }
      if (round == 0) {
        total_hits += hits->size();
        continue;  // warm-up
      }
      times.push_back(ms);
    }
  }
  std::printf("search_notes: %zu queries x %d rounds, median %.2f ms, p95 %.2f ms, max %.2f ms (%zu hits per round)\n",
              qs.size(), runs, percentile(times, 0.5), percentile(times, 0.95),
              *std::max_element(times.begin(), times.end()), total_hits);

  if (auto r = quillery::search::start_index_watcher(state, notes, notes); !r) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", r.error().c_str());
    return 1;
  }
  std::vector<double> save_to_hit;
  for (int r = 0; r < runs; ++r) {
    std::string word = "zqxbench" + std::to_string(r) + "word";
    std::string p = brain.sections[0].path + "/bench-save-" + std::to_string(r) + ".md";
    auto t = Clock::now();
    if (auto w = quillery::platform::write_file_atomic(p, "# Saved\n\nA note with " + word + "\n"); !w) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
    bool hit = false;
    while (!hit && ms_since(t) < 10'000) {
      auto hits = quillery::search::search_notes(word, *state);
      hit = hits && !hits->empty();
      if (!hit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!hit) {
      std::fprintf(stderr, "save of %s not found within 10 s\n", p.c_str());
      return 1;
    }
    save_to_hit.push_back(ms_since(t));
  }
  std::printf("save to hit: median %.0f ms, max %.0f ms over %d saves (debounce 500 ms)\n",
              percentile(save_to_hit, 0.5), *std::max_element(save_to_hit.begin(), save_to_hit.end()), runs);

  state.reset();
  quillery::bench::remove_tree(base);
  return 0;
}
