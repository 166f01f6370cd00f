#include "search/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <new>
#include <string>

#include "search/sqlite_db.h"

namespace quillery::search {

namespace {

using TokenFn = int (*)(void*, int, const char*, int, int, int);

struct Range {
  char32_t lo, hi;
};

// Letters, marks and digits of the scripts written without spaces between words, ascending.
// Their punctuation (、。・ and the like) is left out: it separates as elsewhere.
constexpr Range kRunChars[] = {
    {0x0E01, 0x0E3A},   {0x0E40, 0x0E4E},   {0x0E50, 0x0E59},  // Thai
    {0x0E81, 0x0EDF},                                          // Lao
    {0x1000, 0x1049},   {0x1050, 0x109F},                      // Myanmar
    {0x1100, 0x11FF},                                          // Hangul jamo
    {0x1780, 0x17D3},   {0x17D7, 0x17D7},   {0x17DC, 0x17DD},   {0x17E0, 0x17E9},  // Khmer
    {0x3005, 0x3007},   {0x3021, 0x3029},   {0x3031, 0x3035},   {0x303B, 0x303C},  // 々〆〇, marks
    {0x3041, 0x3096},   {0x3099, 0x309F},                      // Hiragana
    {0x30A1, 0x30FA},   {0x30FC, 0x30FF},                      // Katakana
    {0x3105, 0x312F},   {0x3131, 0x318E},   {0x31A0, 0x31BF},   {0x31F0, 0x31FF},  // Bopomofo, jamo, kana
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},                      // Han
    {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xD7B0, 0xD7FB},   // Hangul
    {0xF900, 0xFAFF},                                          // Han compatibility
    {0xFF66, 0xFF9F},   {0xFFA0, 0xFFDC},                      // half-width kana and Hangul
    {0x20000, 0x3FFFF},                                        // Han, supplementary planes
};

// Pictographs (emoji, their skin tones and flag letters) are no letters to unicode61, which
// would drop them; each is a word of its own, as a character of those scripts is.
bool is_pictograph(char32_t c) {
  auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC) || u_hasBinaryProperty(u, UCHAR_EMOJI_MODIFIER) ||
         u_hasBinaryProperty(u, UCHAR_REGIONAL_INDICATOR);
}

bool is_run_char(char32_t c) {
  auto it = std::upper_bound(std::begin(kRunChars), std::end(kRunChars), c,
                             [](char32_t v, const Range& r) { return v < r.lo; });
  return (it != std::begin(kRunChars) && c <= std::prev(it)->hi) || is_pictograph(c);
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the character at `i` (1 for a byte that starts none), and whether it belongs
// to a run. Run characters encoded in fewer than three bytes (© and ®) are not taken as such.
int char_at(const unsigned char* s, int n, int i, bool& run) {
  run = false;
  unsigned char b = s[i];
  if (b < 0xC0) return 1;
  if (b < 0xE0) return i + 1 < n && continuation(s[i + 1]) ? 2 : 1;
  int len = b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
  if (len == 1 || i + len > n) return 1;
  char32_t c = b & (len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    if (!continuation(s[i + k])) return 1;
    c = (c << 6) | (s[i + k] & 0x3F);
  }
  run = is_run_char(c);
  return len;
}

struct NotesTokenizer {
  fts5_tokenizer words;  // unicode61
  Fts5Tokenizer* inner = nullptr;
};

// Where the tokens go, with the offsets of unicode61's tokens moved to the whole text.
struct Sink {
  void* ctx;
  TokenFn emit;
  const char* text;
  int base = 0;  // where the part given to unicode61 starts
  // A query run's last character, given only when another token follows it.
  int held_start = -1, held_end = -1;

  int token(int flags, const char* p, int len, int start, int end) {
    if (!(flags & FTS5_TOKEN_COLOCATED) && held_start >= 0) {
      int s = held_start;
      held_start = -1;
      if (int rc = emit(ctx, 0, text + s, held_end - s, s, held_end); rc != SQLITE_OK) return rc;
    }
    return emit(ctx, flags, p, len, start, end);
  }
  int span(int flags, int start, int end) { return token(flags, text + start, end - start, start, end); }
};

int from_words(void* sink, int flags, const char* p, int len, int start, int end) {
  auto* k = static_cast<Sink*>(sink);
  return k->token(flags, p, len, start + k->base, end + k->base);
}

// The run of characters from `start` to `end`, `count` of them.
int emit_run(Sink& sink, const unsigned char* s, int start, int end, int count, bool query) {
  if (count == 1) return sink.span(0, start, end);
  bool ignored;
  int at = start, len = char_at(s, end, at, ignored);
  for (int k = 0; k + 1 < count; ++k) {
    int next_len = char_at(s, end, at + len, ignored);
    int rc = SQLITE_OK;
    if (query) {
      rc = sink.span(0, at, at + len + next_len);
    } else {
      rc = sink.span(0, at, at + len);
      if (rc == SQLITE_OK) rc = sink.span(FTS5_TOKEN_COLOCATED, at, at + len + next_len);
    }
    if (rc != SQLITE_OK) return rc;
    at += len;
    len = next_len;
  }
  if (query) {
    sink.held_start = at;
    sink.held_end = at + len;
    return SQLITE_OK;
  }
  return sink.span(0, at, at + len);
}

int tokenize(Fts5Tokenizer* self, void* ctx, int flags, const char* text, int n, TokenFn emit) {
  auto* t = reinterpret_cast<NotesTokenizer*>(self);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool run = false;
  int i = 0;
  while (i < n) {
    int len = s[i] < 0xE0 ? 1 : char_at(s, n, i, run);
    if (run) break;
    i += len;
  }
  if (i >= n) return t->words.xTokenize(t->inner, ctx, flags, text, n, emit);

  Sink sink{ctx, emit, text};
  bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
  int from = 0;  // the start of the text not yet tokenized; `i` is at a run character
  while (from < n) {
    if (i > from) {
      sink.base = from;
      if (int rc = t->words.xTokenize(t->inner, &sink, flags, text + from, i - from, from_words); rc != SQLITE_OK)
        return rc;
    }
    if (i >= n) break;
    int start = i, count = 0;
    while (i < n) {
      int len = char_at(s, n, i, run);
      if (!run) break;
      i += len;
      ++count;
    }
    if (int rc = emit_run(sink, s, start, i, count, query); rc != SQLITE_OK) return rc;
    from = i;
    while (i < n) {
      int len = s[i] < 0xE0 ? 1 : char_at(s, n, i, run);
      if (run) break;
      i += len;
    }
  }
  return SQLITE_OK;
}

int create(void* api_ptr, const char** args, int count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(api_ptr);
  void* words_data = nullptr;
  fts5_tokenizer words{};
  if (int rc = api->xFindTokenizer(api, "unicode61", &words_data, &words); rc != SQLITE_OK) return rc;
  auto* t = new (std::nothrow) NotesTokenizer{words, nullptr};
  if (!t) return SQLITE_NOMEM;
  if (int rc = words.xCreate(words_data, args, count, &t->inner); rc != SQLITE_OK) {
    delete t;
    return rc;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(t);
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* self) {
  auto* t = reinterpret_cast<NotesTokenizer*>(self);
  t->words.xDelete(t->inner);
  delete t;
}

}  // namespace

size_t count_index_words(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  int n = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  size_t words = 0;
  bool in_word = false;
  for (int i = 0; i < n;) {
    bool run = false;
    int len = char_at(s, n, i, run);
    if (run) {
      ++words;
      in_word = false;
    } else {
      UChar32 c = s[i];
      if (c >= 0x80) {
        int at = i;
        U8_NEXT(s, at, n, c);
      }
      // Marks go with the letter before them (é written as e and an accent, Indic vowels).
      int8_t type = c >= 0 ? u_charType(c) : static_cast<int8_t>(U_UNASSIGNED);
      bool mark = type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
      bool letter = c >= 0 && (u_isalnum(c) || type == U_PRIVATE_USE_CHAR || (in_word && mark));
      if (letter && !in_word) ++words;
      in_word = letter;
    }
    i += len;
  }
  return words;
}

int register_note_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_api_of(db);
  if (!api) return SQLITE_ERROR;
  static fts5_tokenizer notes{create, destroy, tokenize};
  std::string name(kNoteTokenizer);
  return api->xCreateTokenizer(api, name.c_str(), api, &notes, nullptr);
}

}  // namespace quillery::search
