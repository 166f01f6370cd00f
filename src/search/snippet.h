#pragma once
// The one-line excerpt shown under a search hit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillery::search {

struct Snippet {
  std::string text;
  size_t match_line = 0;  // line feeds before the match: its 0-based line in the file
};

// Finds the first case-insensitive (full Unicode lower-casing) occurrence of any of `texts`
// in `content` (the longest of those starting there) and cuts the text around it: from the
// match's line start, or from 11 characters before the match when it lies 16 or more bytes
// into the line, to at most 500 characters after it, kept to the match's line, with "..."
// where text was left out. nullopt when none of them occurs literally.
std::optional<Snippet> make_snippet(std::string_view content, const std::vector<std::string_view>& texts);

}  // namespace quillery::search
