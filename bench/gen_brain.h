#pragma once
// A generator of realistic brains for the benchmarks: sections with sub-folders, front matter,
// contacts, whispers, section settings, and Markdown bodies whose sizes and words follow the
// skewed distributions of real notes. Deterministic for a given seed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillery::bench {

struct BrainOptions {
  std::size_t notes = 10000;
  std::size_t target_bytes = 30'000'000;  // total size of the note files, approximately
  std::uint64_t seed = 42;
  // The share of notes that also hold paragraphs in Chinese, Japanese and Korean, written as
  // those scripts are (no spaces between Chinese and Japanese words, particles on Korean ones).
  double cjk_share = 0;
};

struct SectionInfo {
  std::string name;
  std::string path;
  std::size_t notes = 0;
};

struct Brain {
  std::string root;                   // the notes folder
  std::vector<SectionInfo> sections;  // sections[0] is the large "work" section
  std::size_t notes = 0;
  std::size_t bytes = 0;
};

// Fills `root` (created when missing) with a brain; 10,000 notes are about 30 MB, and the
// first section holds a fifth of the notes (2,000 by default).
Brain generate_brain(const std::string& root, const BrainOptions& options = {});

// The words that bodies are made of, most frequent first (for building search queries).
const std::vector<std::string>& vocabulary();

// A new empty folder under $TMPDIR (or /tmp), and its removal with everything inside.
std::string make_temp_dir(const std::string& prefix);
void remove_tree(const std::string& path);

}  // namespace quillery::bench
