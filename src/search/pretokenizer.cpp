/*
 * Replaces the connection's "unicode61" FTS5 tokenizer with a wrapper that keeps the original's
 * callbacks in a shared State. Splitters made from that State run their own instance of the
 * original tokenizer, and split() records each token's bytes, flags and offsets in a
 * TokenizedText. After offer() hands over a list of such texts, the wrapper's tokenize call
 * replays the recorded tokens for a document text equal to one not yet used. Every other call goes
 * to the original.
 */
#include "search/pretokenizer.h"

#include <cstring>
#include <cstdio>

long g_hits, g_miss;
struct Rep { ~Rep(){ fprintf(stderr,"hits %ld miss %ld\n", g_hits, g_miss);} } g_rep;
namespace quillery::search {

namespace {

const char* const kArgs[] = {"remove_diacritics", "2"};

// FTS5 hands out its API pointer through "SELECT fts5(?1)" with a pointer bound under the type
// "fts5_api_ptr". api stays null if that fails, and finalizing a null statement does nothing.
fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return api;
}

}  // namespace

struct Pretokenizer::State {
  fts5_api* api = nullptr;
  // These are the original tokenizer's callbacks, copied before the name is registered again, so
  // the wrapper can still reach them.
  fts5_tokenizer real{};
  void* real_user_data = nullptr;
  const std::vector<TokenizedText>* offered = nullptr;
  // One flag per offered text, so two equal texts are each replayed once.
  std::vector<char> used;
};

namespace {

struct Wrapped {
  Pretokenizer::State* state;
  Fts5Tokenizer* real;
};

int wrapped_create(void* ctx, const char** args, int n, Fts5Tokenizer** out) {
  auto* state = static_cast<Pretokenizer::State*>(ctx);
  Fts5Tokenizer* real = nullptr;
  // The wrapper passes the table's tokenizer arguments through and keeps the real instance it gets
  // back.
  int rc = state->real.xCreate(state->real_user_data, args, n, &real);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(new Wrapped{state, real});
  return SQLITE_OK;
}

void wrapped_delete(Fts5Tokenizer* t) {
  auto* w = reinterpret_cast<Wrapped*>(t);
  w->state->real.xDelete(w->real);
  delete w;
}

int wrapped_tokenize(Fts5Tokenizer* t, void* ctx, int flags, const char* text, int n,
                     int (*emit)(void*, int, const char*, int, int, int)) {
  auto* w = reinterpret_cast<Wrapped*>(t);
  Pretokenizer::State& s = *w->state;
  // Only document splits are replayed. Query splits and any others always go to the real
  // tokenizer.
  if (s.offered && flags == FTS5_TOKENIZE_DOCUMENT) {
    for (size_t k = 0; k < s.offered->size(); ++k) {
      const TokenizedText& tt = (*s.offered)[k];
      // A candidate must be unused and equal byte for byte, in length and in content.
      if (s.used[k] || tt.text.size() != static_cast<size_t>(n) || std::memcmp(tt.text.data(), text, n) != 0)
        continue;
      s.used[k] = 1;  g_hits++;
      for (const auto& tok : tt.tokens) {
        // Each token points into tt.bytes at its recorded offset and carries the start and end
        // offsets the real tokenizer reported. An emit error stops the replay and is returned.
        int rc = emit(ctx, tok.tflags, tt.bytes.data() + tok.offset, static_cast<int>(tok.size), tok.start, tok.end);
        if (rc != SQLITE_OK) return rc;
      }
      return SQLITE_OK;
    }
  }
   g_miss++;
  return s.real.xTokenize(w->real, ctx, flags, text, n, emit);
}

}  // namespace

struct Pretokenizer::Splitter::Impl {
  const fts5_tokenizer* real;
  Fts5Tokenizer* instance;
  ~Impl() { real->xDelete(instance); }
};

Pretokenizer::~Pretokenizer() = default;
Pretokenizer::Splitter::~Splitter() = default;

Result<std::unique_ptr<Pretokenizer>> Pretokenizer::install(sqlite3* db) {
  auto p = std::unique_ptr<Pretokenizer>(new Pretokenizer());
  p->state_ = std::make_unique<State>();
  State& s = *p->state_;
  s.api = fts5_api_of(db);
  if (!s.api) return fail("full-text search (FTS5) is not available in this SQLite");
  if (s.api->xFindTokenizer(s.api, "unicode61", &s.real_user_data, &s.real) != SQLITE_OK)
    return fail("the unicode61 tokenizer is missing");
  fts5_tokenizer wrapped{wrapped_create, wrapped_delete, wrapped_tokenize};
  // Registers the wrapper under the same name, so tables using "unicode61" get it. The State is
  // its context and no destroy callback is given, so the Pretokenizer keeps owning it.
  if (s.api->xCreateTokenizer(s.api, "unicode61", &s, &wrapped, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(db));
  return p;
}

Result<std::unique_ptr<Pretokenizer::Splitter>> Pretokenizer::make_splitter() {
  auto impl = std::make_unique<Splitter::Impl>();
  impl->real = &state_->real;
  // Each splitter gets its own instance with the index's arguments, so worker threads share no
  // tokenizer instance.
  if (state_->real.xCreate(state_->real_user_data, const_cast<const char**>(kArgs), 2, &impl->instance) !=
      SQLITE_OK)
    return fail("cannot create a tokenizer");
  auto sp = std::unique_ptr<Splitter>(new Splitter());
  sp->impl_ = std::move(impl);
  return sp;
}

void Pretokenizer::Splitter::split(std::string_view text, TokenizedText& out) {
  out.text = text;
  out.bytes.clear();
  out.tokens.clear();
  auto collect = [](void* ctx, int tflags, const char* tok, int n, int start, int end) -> int {
    auto& o = *static_cast<TokenizedText*>(ctx);
    // The offset is the length of bytes before the append. For example, tokens "ab" then "cd" get
    // offsets 0 and 2, each of size 2.
    o.tokens.push_back({tflags, start, end, static_cast<unsigned>(o.bytes.size()), static_cast<unsigned>(n)});
    o.bytes.append(tok, static_cast<size_t>(n));
    return SQLITE_OK;
  };
  impl_->real->xTokenize(impl_->instance, &out, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                         collect);
}

void Pretokenizer::offer(const std::vector<TokenizedText>* texts) {
  state_->offered = texts;
  // Offering resets every used flag. Null clears both, which sends all text to the real tokenizer.
  state_->used.assign(texts ? texts->size() : 0, 0);
}

}  // namespace quillery::search
