#pragma once
// Moves the word splitting of the start-up rebuild off the writing thread.
//
// FTS5 indexes on one thread, and splitting the text into words is a large share of its
// work. Worker threads split each note with their own instance of the index's own
// tokenizer ("unicode61 remove_diacritics 2"); on the bulk-build connection that tokenizer
// is wrapped so that, when FTS5 asks to split a text that was split ahead, the stored words
// are handed over instead. Any other text goes to the real tokenizer, so the index is the
// same either way.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillery::search {

// The words of one text, as the tokenizer reported them.
struct TokenizedText {
  struct Token {
    int tflags, start, end;
    unsigned offset, size;  // into `bytes`
  };
  std::string_view text;  // the text split (not owned)
  std::string bytes;
  std::vector<Token> tokens;
};

class Pretokenizer {
 public:
  // Wraps the connection's "unicode61" tokenizer. The connection must outlive this object
  // and its FTS5 tables must not be used before.
  static Result<std::unique_ptr<Pretokenizer>> install(sqlite3* db);
  ~Pretokenizer();

  // One splitter per worker thread.
  class Splitter {
   public:
    ~Splitter();
    void split(std::string_view text, TokenizedText& out);

   private:
    friend class Pretokenizer;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  Result<std::unique_ptr<Splitter>> make_splitter();

  // The texts the next row's insert will ask for (any order of use, each once); null to
  // clear. They must stay alive until the insert has run.
  void offer(const std::vector<TokenizedText>* texts);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillery::search
