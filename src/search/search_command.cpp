/*
 * Runs the search box's text against the index: checks its length in bytes and characters, parses
 * it, runs the FTS5 expression on the reader while holding reader_mutex, then turns each stored
 * document into a hit with a snippet. Too long or too wordy texts are refused with kQueryTooLong
 * before any read, and a query of only excluded words answers no hits without a read. to_json
 * writes each hit as a fixed-order object for the command's output.
 */
#include "search/search_command.h"

#include <algorithm>

#include "platform/text.h"
#include "search/query_parser.h"
#include "search/snippet.h"

namespace quillery::search {

// ordered_json keeps insertion order, so keys always come out path, filename, section, snippet,
// match_line; absent optionals become null.
void to_json(nlohmann::ordered_json& j, const SearchHit& hit) {
  j = nlohmann::ordered_json::object();
  j["path"] = hit.path;
  j["filename"] = hit.filename;
  j["section"] = hit.section;
  j["snippet"] = hit.snippet ? nlohmann::ordered_json(*hit.snippet) : nullptr;
  j["match_line"] = hit.match_line ? nlohmann::ordered_json(*hit.match_line) : nullptr;
}

Result<std::vector<SearchHit>> search_notes(const std::string& query, SearchState& state) {
  if (query.size() < kMinQueryBytes) return std::vector<SearchHit>{};
  // Bytes over 4000 are refused before counting; characters are bytes that are not UTF-8
  // continuation bytes, so 1000 "é" (2000 bytes) pass and 1001 fail.
  if (query.size() > kMaxQueryChars * 4 ||
      static_cast<size_t>(std::ranges::count_if(query, [](char c) { return !platform::is_utf8_continuation(c); })) >
          kMaxQueryChars)
    return fail(std::string(kQueryTooLong));
  auto parsed = parse_query(query);
  if (!parsed) return fail(parsed.error());
  // Word limit checked after parsing because one typed word can name many index words.
  if (parsed->words > kMaxQueryWords) return fail(std::string(kQueryTooLong));
  if (!parsed->expression) return std::vector<SearchHit>{};
  Result<std::vector<StoredDocument>> docs;
  {
    // Held only for the query, never around snippet work.
    std::lock_guard lock(state.reader_mutex);
    docs = state.reader.top_documents(*parsed->expression, kMaxHits);
  }
  if (!docs) {
    // Its owner rebuilds a damaged index at the next search.
    if (is_damage_error(docs.error())) state.damaged = true;
    return fail(docs.error());
  }
  std::vector<SearchHit> hits;
  hits.reserve(docs->size());
  for (auto& d : *docs) {
    SearchHit h{std::move(d.path), std::move(d.filename), std::move(d.section), std::nullopt, std::nullopt};
    // Snippets look for the parsed texts in the stored content; when none occurs both snippet and
    // match_line stay null.
    if (auto s = make_snippet(d.content, parsed->texts)) {
      h.snippet = std::move(s->text);
      h.match_line = s->match_line;
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

}  // namespace quillery::search
