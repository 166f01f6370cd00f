// Writes a generated brain into a folder, for benchmarks that run the application itself.
// Usage: make_brain DIR [--notes N] [--bytes N] [--cjk-share F] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "gen_brain.h"

int main(int argc, char** argv) {
  // The folder must come first; a first argument that starts with a dash is taken as a misplaced
  // option.
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s DIR [--notes N] [--bytes N] [--cjk-share F] [--seed N]\n", argv[0]);
    return 2;
  }
  quillery::bench::BrainOptions options;
  // Options are read as name and value pairs, and a name left without a value at the end is not
  // read. Numbers that do not parse become 0.
  for (int k = 2; k + 1 < argc; k += 2) {
    if (!std::strcmp(argv[k], "--notes")) options.notes = std::strtoul(argv[k + 1], nullptr, 10);
    else if (!std::strcmp(argv[k], "--bytes")) options.target_bytes = std::strtoul(argv[k + 1], nullptr, 10);
    else if (!std::strcmp(argv[k], "--cjk-share")) options.cjk_share = std::strtod(argv[k + 1], nullptr);
    else if (!std::strcmp(argv[k], "--seed")) options.seed = std::strtoull(argv[k + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[k]);
      return 2;
    }
  }
  // generate_brain throws when a folder cannot be created or a file cannot be written; the message
  // is printed and the exit code is 1.
  try {
    auto brain = quillery::bench::generate_brain(argv[1], options);
    std::printf("brain: %zu notes, %.1f MB in %zu sections at %s\n", brain.notes,
                static_cast<double>(brain.bytes) / 1e6, brain.sections.size(), brain.root.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
