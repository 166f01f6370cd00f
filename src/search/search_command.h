#pragma once
// The search command: the best 20 notes for the search box's text.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "search/search_index.h"

namespace quillery::search {

struct SearchHit {
  std::string path;
  std::string filename;
  std::string section;
  std::optional<std::string> snippet;
  std::optional<uint64_t> match_line;
};

void to_json(nlohmann::ordered_json& j, const SearchHit& hit);

inline constexpr int kMaxHits = 20;
// Texts shorter than this (in bytes) give no hits, without a search.
inline constexpr size_t kMinQueryBytes = 3;

// A search costs time with the words it asks for, in every note that holds them; longer
// texts are refused with kQueryTooLong, at once.
inline constexpr size_t kMaxQueryChars = 1000;
inline constexpr size_t kMaxQueryWords = 64;
inline constexpr std::string_view kQueryTooLong = "Search text too long: at most 1,000 characters and 64 words";

// Texts shorter than 3 bytes give no hits without searching. Reads the last commit the
// reader sees; never takes the writer's lock. A damaged index is marked `damaged`. A hit's
// snippet shows the first place where a word or phrase of the query occurs.
Result<std::vector<SearchHit>> search_notes(const std::string& query, SearchState& state);

}  // namespace quillery::search
