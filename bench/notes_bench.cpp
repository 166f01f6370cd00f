// Times of the two note listings over a generated brain: list_notes over the large section
// (2,000 notes in sub-folders) and list_all_notes over the whole brain (10,000 notes, ~30 MB);
// then write_note of one 5 MB note: new, unchanged (the body comparison alone) and changed;
// then the split and rewrite of one front matter of 100,000 keys.
// Usage: notes_bench [--runs N] [--notes N] [--bytes N] [--keep]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gen_brain.h"
#include "notes/note_commands.h"
#include "notes/front_matter.h"
#include "notes/note_listing.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<std::size_t()>& work, std::size_t& items) {
  std::vector<double> ms;
  for (int k = 0; k < runs; ++k) {
    auto start = Clock::now();
    items = work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  bool keep = false;
  quillery::bench::BrainOptions options;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--runs") && k + 1 < argc) runs = std::max(1, std::atoi(argv[++k]));
    else if (!std::strcmp(argv[k], "--notes") && k + 1 < argc) options.notes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--bytes") && k + 1 < argc) options.target_bytes = std::strtoul(argv[++k], nullptr, 10);
    else if (!std::strcmp(argv[k], "--keep")) keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--notes N] [--bytes N] [--keep]\n", argv[0]);
      return 2;
    }
  }

  std::string root = quillery::bench::make_temp_dir("quillery-notes-bench");
  auto gen_start = Clock::now();
  auto brain = quillery::bench::generate_brain(root, options);
  double gen_s = std::chrono::duration<double>(Clock::now() - gen_start).count();
  std::printf("brain: %zu notes, %.1f MB in %zu sections at %s (generated in %.1f s)\n", brain.notes,
              static_cast<double>(brain.bytes) / 1e6, brain.sections.size(), root.c_str(), gen_s);

  const auto& big = brain.sections.front();
  std::size_t listed = 0;
  // One warm-up pass each so that both figures are of a warm page cache.
  (void)quillery::notes::list_notes(big.path);
  double notes_ms = median_ms(runs, [&] { return quillery::notes::list_notes(big.path).value().size(); }, listed);
  std::printf("list_notes(%s): %zu notes, median %.1f ms over %d runs\n", big.name.c_str(), listed, notes_ms, runs);

  (void)quillery::notes::list_all_notes(root);
  double all_ms = median_ms(runs, [&] { return quillery::notes::list_all_notes(root).value().size(); }, listed);
  std::printf("list_all_notes: %zu notes, median %.1f ms over %d runs\n", listed, all_ms, runs);

  std::string body;
  while (body.size() < 5 * 1024 * 1024) body += "A line of a large note, with caf\xC3\xA9 and words.\n";
  const std::string large = big.path + "/large.md";
  int fresh = 0;
  double new_ms = median_ms(runs, [&] {
    return quillery::notes::write_note(big.path + "/large-" + std::to_string(fresh++) + ".md", body).has_value();
  }, listed);
  (void)quillery::notes::write_note(large, body);
  double same_ms = median_ms(runs, [&] { return quillery::notes::write_note(large, "\n" + body + "  ").has_value(); }, listed);
  int edit = 0;
  double changed_ms = median_ms(runs, [&] {
    return quillery::notes::write_note(large, body + std::to_string(edit++)).has_value();
  }, listed);
  std::printf("write_note of %.1f MB: new %.1f ms, unchanged %.1f ms, changed %.1f ms (medians over %d runs)\n",
              static_cast<double>(body.size()) / 1e6, new_ms, same_ms, changed_ms, runs);
  // One note whose front matter holds 100,000 keys: the split and the rewrite of its block.
  std::string huge = "---\n";
  for (int k = 0; k < 100'000; ++k) huge += "key" + std::to_string(k) + ": value " + std::to_string(k) + "\n";
  huge += "---\n\nbody";
  std::optional<quillery::notes::Frontmatter> block;
  double split_ms = median_ms(std::min(runs, 3), [&] {
    block = quillery::notes::split_front_matter(huge).front_matter;
    return block ? block->extra.size() : 0;
  }, listed);
  std::printf("split_front_matter: %zu keys, median %.1f ms\n", listed, split_ms);
  double render_ms = 0;
  if (block) render_ms = median_ms(std::min(runs, 3), [&] { return quillery::notes::render_front_matter(*block).size(); }, listed);
  std::printf("render_front_matter: %zu bytes, median %.1f ms\n", listed, render_ms);

  if (keep) std::printf("kept %s\n", root.c_str());
  else quillery::bench::remove_tree(root);
  return 0;
}
