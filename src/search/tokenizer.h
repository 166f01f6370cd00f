#pragma once
// The FTS5 tokenizer of the notes index, `notes`: FTS5's unicode61 (its arguments passed on,
// e.g. `tokenize='notes remove_diacritics 2'`) for text whose words are set apart by spaces,
// and n-grams for runs of scripts written without them (Han, kana, Hangul, Thai, Lao, Khmer,
// Myanmar), which unicode61 would take whole, a sentence as one word, and for pictographs
// (emoji), which it would drop.
//
// A run of n characters takes n positions: at each one its character, and at every one but
// the last, colocated, the bigram of that character and the next. A query run of one
// character is that character; a longer one is its bigrams, then, when more of the query
// follows, its last character, so that a phrase of them matches exactly where the run's
// characters stand in that order. "명령" thus finds "명령은"; "安装" finds "如何安装" and
// not "安 装". Text without such runs is tokenized by unicode61 alone, token for token.
#include <sqlite3.h>

#include <cstddef>
#include <string_view>

namespace quillery::search {

inline constexpr std::string_view kNoteTokenizer = "notes";

// About how many words the tokenizer makes of a query text: each run of letters and digits,
// and each character of the scripts and pictographs above. What a search costs grows with it.
size_t count_index_words(std::string_view text);

// Makes the tokenizer known to this connection (each connection that opens the index
// needs it). An SQLite result code.
int register_note_tokenizer(sqlite3* db);

}  // namespace quillery::search
