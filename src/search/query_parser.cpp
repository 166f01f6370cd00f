#include "search/query_parser.h"

#include <array>
#include <vector>

#include "search/search_index.h"
#include "search/tokenizer.h"

namespace quillery::search {

namespace {

// Groups and NOTs nest by recursion here and groups in FTS5's own bounded parser: one limit
// for both keeps the stack small whatever the text.
constexpr int kMaxDepth = 10;

enum class Occur { Should, Must, MustNot };

// A compiled clause; `expr` is nullopt when the clause can match nothing.
struct Clause {
  Occur occur = Occur::Should;
  std::optional<std::string> expr;
};

constexpr std::array<std::string_view, 4> kFields = {"path", "filename", "section", "content"};

// Expressions joined by one operator, written as they come into one growing string that
// starts with the "(" it needs when there are several: a text of many words is copied as
// few times as can be.
class Joined {
 public:
  explicit Joined(std::string_view op) : op_(op), text_("(") {}
  void add(std::string_view part) {
    if (count_++) text_.append(" ").append(op_).append(" ");
    text_ += part;
  }
  bool empty() const { return count_ == 0; }
  std::string take() && {
    if (count_ == 1) text_.erase(0, 1);
    else text_ += ")";
    return std::move(text_);
  }

 private:
  std::string_view op_;
  std::string text_;
  size_t count_ = 0;
};

std::optional<std::string> exclude(std::string positive, Joined negatives) {
  if (negatives.empty()) return positive;
  positive.insert(0, "(");
  positive.append(" NOT ").append(std::move(negatives).take()).append(")");
  return positive;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\0') continue;  // FTS5 reads the expression as a C string
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<ParsedQuery> run() {
    auto q = list("");
    if (!q) return fail(q.error());
    skip_space();
    if (!at_end()) return error("unmatched ')'");
    out_.expression = std::move(*q);
    return std::move(out_);
  }

 private:
  // `field` empty: the default fields.
  std::string term(std::string_view field, std::string_view text) {
    if (field == "path") {
      ++out_.words;
      return "path : " + quote(path_token(text));
    }
    out_.words += count_index_words(text);
    // What a note's text shows of the match; excluded words and other fields show nothing.
    if (negated_ == 0 && (field.empty() || field == "content") && !text.empty()) out_.texts.emplace_back(text);
    if (field.empty()) return "{filename content} : " + quote(text);
    return std::string(field) + " : " + quote(text);
  }

  static std::unexpected<std::string> error(std::string_view what) {
    return fail("Invalid search query: " + std::string(what));
  }

  bool enter() { return ++depth_ <= kMaxDepth; }
  static std::unexpected<std::string> too_deep() { return error("too deeply nested (parentheses and NOT)"); }

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0';
  }
  static bool ends_word(char c) { return is_space(c) || c == '(' || c == ')' || c == '"'; }
  void skip_space() {
    while (!at_end() && is_space(peek())) ++i_;
  }
  std::string_view word_at(size_t at) const {
    size_t j = at;
    while (j < s_.size() && !ends_word(s_[j])) ++j;
    return s_.substr(at, j - at);
  }
  // The operator word at the cursor (after spaces), consumed when it is `op`.
  bool take(std::string_view op) {
    size_t save = i_;
    skip_space();
    if (word_at(i_) == op) {
      i_ += op.size();
      return true;
    }
    i_ = save;
    return false;
  }
  bool operator_ahead() {
    size_t save = i_;
    skip_space();
    std::string_view w = word_at(i_);
    bool end = at_end() || peek() == ')';
    i_ = save;
    return end || w == "AND" || w == "OR";
  }

  // Clauses side by side (or joined by OR) up to ')' or the end.
  Result<std::optional<std::string>> list(std::string_view field) {
    Joined must("AND"), should("OR"), must_not("OR");
    bool any = false, nothing = false;
    for (;;) {
      skip_space();
      if (at_end() || peek() == ')') break;
      if (take("OR")) {
        if (!any || operator_ahead()) return error("OR needs a search term on both sides");
        continue;
      }
      if (word_at(i_) == "AND") return error("AND needs a search term on both sides");
      auto c = conjunction(field);
      if (!c) return fail(c.error());
      any = true;
      if (c->occur == Occur::Must && !c->expr) nothing = true;  // the rest is still checked
      if (!c->expr) continue;
      (c->occur == Occur::Must ? must : c->occur == Occur::Should ? should : must_not).add(*c->expr);
    }
    if (nothing) return std::nullopt;
    if (!must.empty()) {
      std::string required = std::move(must).take();
      if (should.empty()) return exclude(std::move(required), std::move(must_not));
      // Optional words still count for the ranking: "required AND (optional OR required)"
      // matches exactly what "required" matches.
      should.add(required);
      return exclude("(" + required + " AND " + std::move(should).take() + ")", std::move(must_not));
    }
    if (should.empty()) return std::nullopt;
    return exclude(std::move(should).take(), std::move(must_not));
  }

  Result<Clause> conjunction(std::string_view field) {
    auto first = unary(field);
    if (!first) return first;
    if (!take("AND")) return first;
    Joined pos("AND"), neg("OR");
    bool nothing = false;  // a part, not excluded, that can match nothing
    auto add = [&](const Clause& part) {
      if (part.occur == Occur::MustNot) {
        if (part.expr) neg.add(*part.expr);
      } else if (part.expr) {
        pos.add(*part.expr);
      } else {
        nothing = true;
      }
    };
    add(*first);
    do {
      if (operator_ahead()) return error("AND needs a search term on both sides");
      auto next = unary(field);
      if (!next) return next;
      add(*next);
    } while (take("AND"));
    if (nothing || pos.empty()) return Clause{};  // only exclusions match nothing
    return Clause{Occur::Should, exclude(std::move(pos).take(), std::move(neg))};
  }

  Result<Clause> unary(std::string_view field) {
    skip_space();
    if (take("NOT")) {
      if (operator_ahead()) return error("NOT needs a search term after it");
      if (!enter()) return too_deep();
      ++negated_;
      auto inner = unary(field);
      if (!inner) return inner;
      --negated_;
      --depth_;
      return Clause{Occur::MustNot, inner->expr};
    }
    Occur occur = Occur::Should;
    if (!at_end() && (peek() == '+' || peek() == '-') && i_ + 1 < s_.size() && !is_space(s_[i_ + 1]) &&
        s_[i_ + 1] != ')') {
      occur = peek() == '+' ? Occur::Must : Occur::MustNot;
      ++i_;
    }
    bool excluded = occur == Occur::MustNot;
    negated_ += excluded;
    auto expr = primary(field);
    if (!expr) return fail(expr.error());
    negated_ -= excluded;
    return Clause{occur, std::move(*expr)};
  }

  Result<std::optional<std::string>> group(std::string_view field) {
    if (!enter()) return too_deep();
    ++i_;  // '('
    auto inner = list(field);
    if (!inner) return inner;
    if (!at_end()) ++i_;  // ')'; an open group ends with the text
    --depth_;
    return inner;
  }

  std::string_view phrase() {
    ++i_;  // '"'
    size_t end = s_.find('"', i_);
    if (end == std::string_view::npos) end = s_.size();
    std::string_view text = s_.substr(i_, end - i_);
    i_ = end < s_.size() ? end + 1 : end;
    return text;
  }

  Result<std::optional<std::string>> primary(std::string_view field) {
    if (peek() == '(') return group(field);
    if (peek() == '"') return term(field, phrase());
    std::string_view word = word_at(i_);
    i_ += word.size();
    size_t colon = word.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = word.substr(0, colon);
      for (std::string_view f : kFields) {
        if (f != name) continue;
        std::string_view value = word.substr(colon + 1);
        if (!value.empty()) return term(f, value);
        if (!at_end() && peek() == '(') return group(f);
        if (!at_end() && peek() == '"') return term(f, phrase());
        return error("the field " + std::string(f) + ": needs a value after the colon");
      }
    }
    return term(field, word);
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  int negated_ = 0;  // inside NOT or "-"
  ParsedQuery out_;
};

}  // namespace

Result<ParsedQuery> parse_query(std::string_view text) { return Parser(text).run(); }

}  // namespace quillery::search
