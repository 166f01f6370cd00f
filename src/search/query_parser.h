#pragma once
// The search box's query language, turned into an FTS5 expression.
//
//   budget review         either word, in the file name or the text (terms combine by OR)
//   "quarterly budget"    the words as a phrase
//   +budget -draft        budget required, draft excluded
//   budget AND NOT draft  the same with operators; AND binds tighter than OR
//   (plan OR budget) 2024 grouping
//   section:Projects      a field: path, filename, section or content; also field:"..." and
//                         field:(...). `path:` matches the whole path exactly.
//
// Every word the user typed reaches FTS5 only inside a quoted string, so no text can change
// the expression's structure. A word with a colon whose prefix is not a field name is an
// ordinary word ("http://x"). An unclosed quote or group ends at the end of the text.
//
// The parser reads each byte a bounded number of times and its output grows with the text:
// what a search costs beyond it grows with the words it asks for (`words`).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillery::search {

struct ParsedQuery {
  // The FTS5 expression; nullopt when the query can match nothing (only excluded terms).
  std::optional<std::string> expression;
  // The words and phrases sought in the notes' text, as typed, in order: where one of them
  // occurs is what a hit's snippet shows. Excluded ones and those of other fields are not.
  // Parts of the text given to parse_query, valid while it is.
  std::vector<std::string_view> texts;
  // About how many words of the index the expression names (count_index_words).
  size_t words = 0;
};

Result<ParsedQuery> parse_query(std::string_view text);

}  // namespace quillery::search
