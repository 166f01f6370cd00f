/*
 * Holds YAML values as a tree of Node objects, reads text into that tree through libyaml's event
 * parser, and writes trees back out as block-style YAML text. Reading feeds each libyaml event to
 * a Builder that keeps a stack of open collections, expands aliases into copies, rejects duplicate
 * keys and enforces size and depth budgets. Scalars keep their text, quoting style and tag, and
 * their type (bool, int, float or string) is worked out on demand, from plain text only. Writing
 * walks the tree in Emitter, choosing plain, double-quoted or literal-block forms so that the text
 * reads back as the same value.
 */
#include "platform/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/text.h"

namespace quillery::platform::yaml {

// ---------------------------------------------------------------- node

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

Node Node::null() { return Node(); }

Node Node::string(std::string text) {
  Node n;
  n.kind_ = Kind::Scalar;
  n.text_ = std::move(text);
  // Quoted style marks the value as text whatever it looks like; the writer picks the form.
  n.style_ = Style::DoubleQuoted;
  return n;
}

// Plain style lets scalar_type resolve the text, so plain("12") reads as an int while string("12")
// stays text.
Node Node::plain(std::string text) { return scalar(std::move(text), Style::Plain); }

Node Node::scalar(std::string text, Style style, std::string tag) {
  Node n;
  n.kind_ = Kind::Scalar;
  n.text_ = std::move(text);
  n.style_ = style;
  n.tag_ = std::move(tag);
  return n;
}

// Both build plain scalars whose text resolve_plain maps back to the same type: integer(-5) gives
// "-5", an Int.
Node Node::boolean(bool value) { return plain(value ? "true" : "false"); }
Node Node::integer(std::int64_t value) { return plain(std::to_string(value)); }

Node Node::sequence(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::Sequence;
  n.items_ = std::move(items);
  return n;
}

// An empty mapping, which the writer puts inline as "{}".
Node Node::mapping() { return mapping(std::vector<Entry>()); }

Node Node::mapping(std::vector<Entry> entries) {
  Node n;
  n.kind_ = Kind::Mapping;
  n.entries_ = std::move(entries);
  return n;
}

namespace {

// False on empty input, so a bare prefix such as "0x" with no digits, or a lone sign, is not an
// integer.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The empty string counts as null, so a plain scalar with no text is read as null.
bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }
bool is_bool_text(std::string_view s) {
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}
std::string_view strip_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}
// Only the decimal form takes a sign, and the "0o" and "0x" forms need at least one digit after
// the prefix: "0x1F" and "-12" match, but "0x" and "+0x1" do not.
bool is_int_text(std::string_view s) {
  if (s.starts_with("0o")) return all_of(s.substr(2), is_octal);
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  return all_of(strip_sign(s), is_digit);
}
// Signed infinities are accepted, but NaN spellings only unsigned. "1.5e3", ".5" and "3." match;
// "." fails with no digits, "1e" fails with an empty exponent, and "1.5x" fails because the scan
// stops before the end. Plain integers such as "12" also match, so callers test for Int first.
bool is_float_text(std::string_view s) {
  std::string_view u = strip_sign(s);
  if (u == ".inf" || u == ".Inf" || u == ".INF") return true;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  // [0-9]+(\.[0-9]*)?  or  \.[0-9]+ , then an optional exponent
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < u.size() && is_digit(u[i])) ++i, ++int_digits;
  if (i < u.size() && u[i] == '.') {
    ++i;
    while (i < u.size() && is_digit(u[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < u.size() && (u[i] == 'e' || u[i] == 'E')) {
    ++i;
    if (i < u.size() && (u[i] == '-' || u[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < u.size() && is_digit(u[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == u.size();
}

// The tags under which a scalar is text whatever it looks like.
bool forces_string(const std::string& tag) { return tag == "!!str" || tag == "!"; }

// The order matters: "12" fits both the int and the float grammar and must resolve as Int.
// Anything that is not bool, int or float is String; null text is sorted out by the reader before
// this is reached.
ScalarType resolve_plain(std::string_view s) {
  if (is_bool_text(s)) return ScalarType::Bool;
  if (is_int_text(s)) return ScalarType::Int;
  if (is_float_text(s)) return ScalarType::Float;
  return ScalarType::String;
}

}  // namespace

// Only plain scalars without a string-forcing tag are resolved. Quoted, literal and folded
// scalars, and nodes that are not scalars, report String.
ScalarType Node::scalar_type() const {
  if (kind_ != Kind::Scalar || style_ != Style::Plain || forces_string(tag_)) return ScalarType::String;
  return resolve_plain(text_);
}

bool Node::is_string() const { return kind_ == Kind::Scalar && scalar_type() == ScalarType::String; }

std::optional<std::string> Node::as_string() const {
  if (!is_string()) return std::nullopt;
  return text_;
}

std::optional<bool> Node::as_bool() const {
  if (kind_ != Kind::Scalar || scalar_type() != ScalarType::Bool) return std::nullopt;
  // scalar_type returned Bool, so the text is one of the six accepted spellings and its first
  // letter decides the value.
  return text_[0] == 't' || text_[0] == 'T';
}

// For "0x1F" the base becomes 16 and "1F" parses to 31; for "-12" negative is set and "12" is
// parsed. A magnitude beyond the int64 range makes from_chars fail or trips the range checks
// below, giving nullopt.
std::optional<std::int64_t> Node::as_int() const {
  if (kind_ != Kind::Scalar || scalar_type() != ScalarType::Int) return std::nullopt;
  std::string_view s = text_;
  int base = 10;
  bool negative = false;
  if (s.starts_with("0o")) {
    base = 8;
    s.remove_prefix(2);
  } else if (s.starts_with("0x")) {
    base = 16;
    s.remove_prefix(2);
  } else if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Parse the magnitude unsigned so that INT64_MIN fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // "-9223372036854775808" gives magnitude INT64_MAX + 1, which has no positive int64 form, so
    // it maps straight to INT64_MIN instead of being negated.
    if (magnitude > std::uint64_t(INT64_MAX) + 1) return std::nullopt;
    return magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude);
  }
  if (magnitude > std::uint64_t(INT64_MAX)) return std::nullopt;
  return std::int64_t(magnitude);
}

// Ints convert through as_int when they fit. A decimal too big for int64 still converts via
// strtod, while an out-of-range octal or hex value gives nullopt.
std::optional<double> Node::as_double() const {
  if (kind_ != Kind::Scalar) return std::nullopt;
  ScalarType t = scalar_type();
  if (t == ScalarType::Int) {
    if (auto i = as_int()) return double(*i);
    if (!text_.starts_with("0")) return std::strtod(text_.c_str(), nullptr);  // huge decimal
    return std::nullopt;
  }
  if (t != ScalarType::Float) return std::nullopt;
  std::string_view u = strip_sign(text_);
  bool negative = text_[0] == '-';
  // After strip_sign the special forms are exactly four characters: ".inf" in any accepted case
  // with an optional sign, or ".nan".
  if (u.size() == 4 && u[0] == '.' && (u[1] == 'i' || u[1] == 'I'))
    return negative ? -INFINITY : INFINITY;
  if (u.size() == 4 && u[0] == '.' && (u[1] == 'n' || u[1] == 'N')) return NAN;
  return std::strtod(text_.c_str(), nullptr);
}

namespace {
// Handed out by the non-const accessors of the wrong kind, so that a loop over them does nothing.
thread_local std::vector<Node> g_no_items;
thread_local std::vector<Entry> g_no_entries;
}  // namespace

// For a node that is not a sequence, returns a per-thread shared empty vector that is cleared on
// every such call; items pushed into it never reach this node and are dropped by the next call.
std::vector<Node>& Node::items() {
  if (kind_ != Kind::Sequence) {
    g_no_items.clear();
    return g_no_items;
  }
  return items_;
}
// The const version hands out a function-static empty vector instead.
const std::vector<Node>& Node::items() const {
  static const std::vector<Node> none;
  return kind_ == Kind::Sequence ? items_ : none;
}

// A null node turns into a sequence on the first push; scalars and mappings ignore the item.
void Node::push_back(Node item) {
  if (kind_ == Kind::Null) kind_ = Kind::Sequence;
  if (kind_ == Kind::Sequence) items_.push_back(std::move(item));
}

std::vector<Entry>& Node::entries() {
  if (kind_ != Kind::Mapping) {
    g_no_entries.clear();
    return g_no_entries;
  }
  return entries_;
}
const std::vector<Entry>& Node::entries() const {
  static const std::vector<Entry> none;
  return kind_ == Kind::Mapping ? entries_ : none;
}

// Linear scan in entry order. Only scalar keys are compared, by raw text, so a quoted "1" key and
// a plain 1 key both match "1", and the first match wins.
const Node* Node::find(std::string_view key) const {
  if (kind_ != Kind::Mapping) return nullptr;
  for (const Entry& e : entries_)
    if (e.key.kind_ == Kind::Scalar && e.key.text_ == key) return &e.value;
  return nullptr;
}

Node* Node::find(std::string_view key) {
  // Reuses the const search; the cast holds because this object is itself non-const.
  return const_cast<Node*>(static_cast<const Node*>(this)->find(key));
}

// A null node becomes a mapping. An existing key is overwritten in place and keeps its position;
// otherwise a new entry with a double-quoted string key is appended. A scalar or sequence is first
// replaced wholesale by an empty mapping, losing its content and tag. The returned reference
// points into entries_ and lasts until the vector next grows.
Node& Node::set(std::string_view key, Node value) {
  if (kind_ == Kind::Null) {
    kind_ = Kind::Mapping;
    text_.clear();
  }
  if (Node* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  if (kind_ != Kind::Mapping) {  // a scalar or a sequence cannot take keys: make it a mapping
    *this = Node::mapping();
  }
  entries_.push_back(Entry{Node::string(std::string(key)), std::move(value)});
  return entries_.back().value;
}

// Removes every entry whose scalar key text matches, so duplicates added through entries() all go;
// returns whether anything was removed.
bool Node::erase(std::string_view key) {
  if (kind_ != Kind::Mapping) return false;
  auto before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return e.key.kind_ == Kind::Scalar && e.key.text_ == key; });
  return entries_.size() != before;
}

// Kinds and tags must match. Scalars compare by resolved type and text, so style matters only
// where it changes the type: plain 12 differs from quoted "12", but single- and double-quoted "a"
// are equal. The spelling kept on a null is ignored, and mappings compare entry by entry in order.
bool operator==(const Node& a, const Node& b) {
  if (a.kind_ != b.kind_ || a.tag_ != b.tag_) return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Scalar:
      return a.scalar_type() == b.scalar_type() && a.text_ == b.text_;
    case Kind::Sequence:
      return a.items_ == b.items_;
    case Kind::Mapping:
      if (a.entries_.size() != b.entries_.size()) return false;
      for (size_t i = 0; i < a.entries_.size(); ++i)
        if (!(a.entries_[i].key == b.entries_[i].key) || !(a.entries_[i].value == b.entries_[i].value))
          return false;
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- reading

struct NodeAccess {
  // A null read from a file keeps its spelling, for callers that care how it was written.
  static Node null_spelled(std::string text, std::string tag) {
    Node n;
    n.text_ = std::move(text);
    n.tag_ = std::move(tag);
    return n;
  }
};

namespace {

std::string position_text(size_t line, size_t column) {
  return "line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
}

// Absent anchors and tags arrive as null pointers and become empty strings, which the Builder
// reads as "no anchor".
std::string event_text(const yaml_char_t* p) { return p ? std::string(reinterpret_cast<const char*>(p)) : std::string(); }

// Tag characters that read back as themselves; anything else is written as a %XX escape, which
// the reader decodes again. A verbatim tag ("!<...>") may also hold "!", "," and brackets.
bool plain_tag_char(unsigned char c, bool verbatim) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  std::string_view extra = verbatim ? "-_;/?:@&=+$.~*'()!,[]" : "-_;/?:@&=+$.~*'()";
  return extra.find(char(c)) != std::string_view::npos;
}

// Each byte outside the allowed set becomes "%" and two uppercase hex digits, so a space becomes
// "%20"; the bytes of a multi-byte UTF-8 character are escaped one by one.
std::string tag_escaped(std::string_view s, bool verbatim) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (plain_tag_char(c, verbatim)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The reader hands tags over resolved ("tag:yaml.org,2002:str", "!contact"); they are kept in
// the form a file we write needs: "!!x", "!x", or verbatim for everything else, since the
// %TAG directives of the file read are not written back.
std::string tag_text(const yaml_char_t* raw) {
  if (!raw) return {};
  std::string tag = event_text(raw);
  constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (tag.starts_with(kCore) && tag.size() > kCore.size()) return "!!" + tag_escaped(tag.substr(kCore.size()), false);
  if (tag.starts_with("!")) return "!" + tag_escaped(std::string_view(tag).substr(1), false);
  return "!<" + tag_escaped(tag, true) + ">";
}

// Any other style libyaml reports, including its "any" style, maps to Plain.
Style style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    default: return Style::Plain;
  }
}

// What a document may grow to. Aliases are expanded into copies; those, and the copies kept of
// anchored values, have a budget of their own so that a small file cannot blow up. The values,
// the writer and the comparison recurse once per level, so nesting has a limit as well.
constexpr size_t kMaxNodes = 1'000'000;
constexpr size_t kMaxCopiedNodes = 200'000;
constexpr size_t kMaxCopiedBytes = 16u << 20;
constexpr size_t kMaxDepth = 1'000;

// Used only in duplicate-key messages; the key text is quoted but not escaped.
std::string key_label(const Node& key) {
  if (key.is_scalar()) return "\"" + key.text() + "\"";
  if (key.is_null()) return "null";
  return "(collection)";
}

// Folds one hash into a running one. The order of calls changes the result, which matches the
// ordered comparison of sequences and mappings.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

// Agrees with operator==: nodes that compare equal hash the same.
std::size_t hash_of(const Node& n) {
  std::hash<std::string> text_hash;
  std::size_t h = mix(std::size_t(n.kind()), text_hash(n.tag()));
  switch (n.kind()) {
    case Kind::Null:
      break;
    case Kind::Scalar:
      h = mix(mix(h, std::size_t(n.scalar_type())), text_hash(n.text()));
      break;
    case Kind::Sequence:
      for (const Node& item : n.items()) h = mix(h, hash_of(item));
      break;
    case Kind::Mapping:
      for (const Entry& e : n.entries()) h = mix(mix(h, hash_of(e.key)), hash_of(e.value));
      break;
  }
  return h;
}

// Size of a subtree, for the budgets above.
struct Extent {
  size_t nodes = 1;
  size_t bytes = 0;
  size_t height = 0;  // collections nested in it, itself included
};

// One open collection on the Builder stack. It starts with height 1 because it is itself a
// collection.
struct Frame {
  Node node;
  std::optional<Node> key;  // mappings: the key read, waiting for its value
  size_t key_line = 0, key_column = 0;
  std::string anchor;
  Extent extent{1, 0, 1};
  // Mappings: entry positions by key hash, so that duplicates are found in one look-up.
  std::unordered_multimap<std::size_t, size_t> keys;
};

// An anchored value kept whole for later aliases, along with its extent, so that each alias can be
// charged without walking the copy.
struct Anchored {
  Node node;
  Extent extent;
};

// Receives values in document order. Collections open as frames and, once closed, are added to
// their parent; finished values go through add(). Every value counts against kMaxNodes, and copies
// kept for anchors and alias expansions also count against the copy budgets, so repeated aliases
// cannot multiply a small file past the limits.
class Builder {
 public:
  // Charges one node plus its text and tag bytes before the value is added.
  Result<void> scalar(Node value, std::string anchor, const yaml_mark_t& mark) {
    Extent e{1, value.text().size() + value.tag().size(), 0};
    if (auto grown = grow(e); !grown) return grown;
    return add(std::move(value), std::move(anchor), e, &mark);
  }

  // Depth is checked against the open frames before pushing, so at most kMaxDepth collections
  // nest. Only the collection itself is charged here; its children charge themselves as they
  // arrive.
  Result<void> open(Node collection, std::string anchor) {
    if (stack_.size() >= kMaxDepth) return fail("the document is nested too deeply");
    if (auto grown = grow(Extent{1, collection.tag().size(), 1}); !grown) return grown;
    Frame f;
    f.extent.bytes = collection.tag().size();
    f.node = std::move(collection);
    f.anchor = std::move(anchor);
    stack_.push_back(std::move(f));
    return {};
  }

  // Pops the innermost frame. It is called on each sequence or mapping end event, which pairs with
  // an earlier start, and the finished collection is added to its parent with its accumulated
  // extent.
  Result<void> close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(f.node), std::move(f.anchor), f.extent, nullptr);
  }

  // An alias inserts a full copy of the anchored value. Its height is checked against the current
  // stack so the copy cannot push nesting past kMaxDepth, and the whole subtree is charged to the
  // copy budget and the node count. With an anchored list of 1,000 scalars (1,001 nodes), the
  // 199th alias brings the copied total to 1,001 × 200 = 200,200, over 200,000.
  Result<void> alias(const std::string& name, const yaml_mark_t& mark) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return fail(position_text(mark.line, mark.column) + ": unknown alias \"" + name + "\"");
    const Extent e = it->second.extent;
    if (stack_.size() + e.height > kMaxDepth) return fail("the document is nested too deeply");
    if (auto copied = copy(e); !copied) return copied;
    if (auto grown = grow(e); !grown) return grown;
    return add(it->second.node, {}, e, &mark);
  }

  // Set when a value is added while no collection is open; parse reads it once the stream ends.
  std::optional<Node> root_;

 private:
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  // Counters for the whole parse; they are never reset.
  size_t nodes_ = 0;
  size_t copied_nodes_ = 0;
  size_t copied_bytes_ = 0;

  // Adds first and then checks, so the failure falls on the value that crosses the limit.
  Result<void> grow(const Extent& e) {
    nodes_ += e.nodes;
    if (nodes_ > kMaxNodes) return fail("the document is too large");
    return {};
  }

  Result<void> copy(const Extent& e) {
    copied_nodes_ += e.nodes;
    copied_bytes_ += e.bytes;
    if (copied_nodes_ > kMaxCopiedNodes || copied_bytes_ > kMaxCopiedBytes) return fail("the document is too large");
    return {};
  }

  // Adds a finished value to the open collection, or makes it the document's root.
  Result<void> add(Node value, std::string anchor, const Extent& e, const yaml_mark_t* mark) {
    // Reusing an anchor name overwrites the earlier value, so later aliases refer to the latest
    // definition. The copy kept here is charged to the copy budget.
    if (!anchor.empty()) {
      if (auto copied = copy(e); !copied) return copied;
      anchors_.insert_or_assign(std::move(anchor), Anchored{value, e});
    }
    if (stack_.empty()) {
      root_ = std::move(value);
      return {};
    }
    // The parent's extent grows by the child's, and its height becomes one more than its tallest
    // child.
    Frame& top = stack_.back();
    top.extent.nodes += e.nodes;
    top.extent.bytes += e.bytes;
    top.extent.height = std::max(top.extent.height, e.height + 1);
    if (top.node.is_sequence()) {
      top.node.items().push_back(std::move(value));
      return {};
    }
    if (!top.key) {
      top.key = std::move(value);
      top.key_line = mark ? mark->line : 0;
      top.key_column = mark ? mark->column : 0;
      return {};
    }
    std::vector<Entry>& entries = top.node.entries();
    // Candidates with the same hash are compared in full with operator==, so equal keys of any
    // kind are caught, collections included. A hash collision between unequal keys costs only one
    // comparison.
    const std::size_t h = hash_of(*top.key);
    for (auto [it, end] = top.keys.equal_range(h); it != end; ++it)
      if (entries[it->second].key == *top.key)
        return fail(position_text(top.key_line, top.key_column) + ": duplicate key " + key_label(*top.key));
    top.keys.emplace(h, entries.size());
    entries.push_back(Entry{std::move(*top.key), std::move(value)});
    top.key.reset();
    return {};
  }
};

// Memory errors get a fixed message with no position.
std::string reader_error(const yaml_parser_t& p, std::string_view text) {
  if (p.error == YAML_MEMORY_ERROR) return "the YAML text is too large to read";
  std::string problem = p.problem ? p.problem : "invalid YAML";
  if (p.error == YAML_READER_ERROR) {
    // Bad bytes are reported by offset; say where they are like every other error.
    std::string_view before = text.substr(0, std::min(p.problem_offset, text.size()));
    size_t last_break = before.rfind('\n');
    size_t line = size_t(std::count(before.begin(), before.end(), '\n'));
    size_t column = last_break == std::string_view::npos ? before.size() : before.size() - last_break - 1;
    return position_text(line, column) + ": " + problem;
  }
  // Parser and scanner errors carry a mark; libyaml's context, when present, is added in
  // parentheses.
  std::string message = position_text(p.problem_mark.line, p.problem_mark.column) + ": " + problem;
  if (p.context) message += std::string(" (") + p.context + ")";
  return message;
}

// Owns one libyaml parser and deletes it only if initialization succeeded, so callers must check
// ready() before using it.
class Parser {
 public:
  Parser() : ready_(yaml_parser_initialize(&parser_) != 0) {}
  ~Parser() {
    if (ready_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ready() const { return ready_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
  bool ready_;
};

// Releases the event's storage when it goes out of scope, so each pass of the loop in parse frees
// the event it read, early returns included.
class Event {
 public:
  Event() = default;
  ~Event() { yaml_event_delete(&event_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }

 private:
  yaml_event_t event_{};
};

// Turns one libyaml event into Builder calls. Stream start and document end events are ignored,
// and a second document start fails, so a stream holds at most one document.
Result<void> take(Builder& b, const yaml_event_t& ev, int& documents) {
  switch (ev.type) {
    case YAML_DOCUMENT_START_EVENT:
      if (++documents > 1) return fail("more than one document");
      return {};
    case YAML_SCALAR_EVENT: {
      const auto& s = ev.data.scalar;
      std::string tag = tag_text(s.tag);
      Style style = style_of(s.style);
      std::string text = s.value ? std::string(reinterpret_cast<const char*>(s.value), s.length) : std::string();
      // A plain null spelling without a string-forcing tag becomes a null that keeps its text and
      // tag: plain ~ is null, while quoted '~' or "!!str ~" is a string scalar.
      Node n = style == Style::Plain && is_null_text(text) && !forces_string(tag)
                   ? NodeAccess::null_spelled(std::move(text), std::move(tag))
                   : Node::scalar(std::move(text), style, std::move(tag));
      return b.scalar(std::move(n), event_text(s.anchor), ev.start_mark);
    }
    case YAML_ALIAS_EVENT:
      return b.alias(event_text(ev.data.alias.anchor), ev.start_mark);
    case YAML_SEQUENCE_START_EVENT: {
      Node n = Node::sequence();
      n.set_tag(tag_text(ev.data.sequence_start.tag));
      return b.open(std::move(n), event_text(ev.data.sequence_start.anchor));
    }
    case YAML_MAPPING_START_EVENT: {
      Node n = Node::mapping();
      n.set_tag(tag_text(ev.data.mapping_start.tag));
      return b.open(std::move(n), event_text(ev.data.mapping_start.anchor));
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      return b.close();
    default:
      return {};
  }
}

}  // namespace

// Returns an empty optional when the stream holds no document and otherwise the root, falling back
// to a null node if no root was set. A reader error or Builder failure ends parsing with its
// message.
Result<std::optional<Node>> parse(std::string_view text) {
  // Editors may open a file with a byte-order mark; it is no part of the document.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Parser parser;
  if (!parser.ready()) return fail("cannot start the YAML reader");
  // The input is declared as UTF-8, so libyaml does not detect the encoding itself.
  yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());

  Builder b;
  int documents = 0;
  for (;;) {
    // A fresh Event on each pass; its destructor frees whatever yaml_parser_parse filled in.
    Event ev;
    if (!yaml_parser_parse(parser.get(), ev.get())) return fail(reader_error(*parser.get(), text));
    if ((*ev).type == YAML_STREAM_END_EVENT) break;
    if (auto taken = take(b, *ev, documents); !taken) return fail(taken.error());
  }
  if (documents == 0) return std::optional<Node>();
  return std::optional<Node>(b.root_ ? std::move(*b.root_) : Node::null());
}

// ---------------------------------------------------------------- writing

namespace {

// Decodes one UTF-8 character at s[i]; -1 for an ill-formed sequence.
long decode_at(std::string_view s, size_t& i) {
  Utf8Char c = utf8_char_at(s, i);
  if (c.len == 0) return -1;
  i += c.len;
  return static_cast<long>(c.cp);
}

// True for empty text.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (decode_at(s, i) < 0) return false;
  return true;
}

// YAML's printable set.
bool printable(long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
         (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
}

// Characters some readers take as line breaks or a byte-order mark: never written raw.
bool break_like(long cp) { return cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF; }

bool in(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Bare forms that YAML 1.1 readers (which other programs may use on the same files) turn
// into something other than text.
bool yaml11_special(std::string_view s) {
  static constexpr std::string_view bools[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                               "on", "On", "ON", "off", "Off", "OFF", "<<", "="};
  for (auto b : bools)
    if (s == b) return true;
  std::string_view u = strip_sign(s);
  if (!u.empty() && (is_digit(u[0]) || (u[0] == '.' && u.size() > 1 && is_digit(u[1])))) {
    bool numberish = true;
    for (char c : u)
      if (!(is_hex(c) || in(c, "_:.+-xXoO"))) numberish = false;
    if (numberish) return true;
  }
  // Dates and times: 2024-03-01...
  if (s.size() >= 8 && all_of(s.substr(0, 4), is_digit) && s[4] == '-' && is_digit(s[5])) return true;
  return false;
}

}  // namespace

// Text may be written bare only if it reads back as the same string: it must not be null, bool,
// int or float in YAML 1.2, nor a YAML 1.1 special form. Indicator characters at the start, a
// trailing space or colon, document markers, ": ", " #", and control or line-break characters are
// all ruled out. "hello world" passes; "yes", "12", "-x" and "a: b" do not.
bool plain_safe(std::string_view s) {
  if (s.empty() || !valid_utf8(s)) return false;
  if (is_null_text(s) || resolve_plain(s) != ScalarType::String || yaml11_special(s)) return false;
  if (in(s[0], "-?:,[]{}#&*!|>'\"%@` ")) return false;
  if (s.back() == ' ' || s.back() == ':') return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (size_t i = 0; i < s.size();) {
    long cp = decode_at(s, i);
    // Decoding cannot fail here, because valid_utf8 passed above.
    if (cp < 0x20 || cp == 0x7F || !printable(cp) || break_like(cp)) return false;
  }
  return true;
}

std::string double_quoted(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    long cp = decode_at(s, i);
    if (cp < 0) {  // not UTF-8: YAML text cannot hold the byte
      out += "\uFFFD";
      // Resumes after the first bad byte only, so a valid character that follows is still decoded;
      // each ill-formed byte turns into one replacement character.
      i = start + 1;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\0': out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    // 0x01, for example, is written as "\x01".
    if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      out += hex[cp >> 4];
      out += hex[cp & 15];
    } else if (!printable(cp) || cp == 0xFEFF) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "\\u%04lX", cp);
      out += buf;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// Plain when plain_safe allows it, double-quoted otherwise; used only for string scalars.
std::string scalar_text(std::string_view text) { return plain_safe(text) ? std::string(text) : double_quoted(text); }

namespace {

// Keys longer than this need YAML's explicit "? " form.
constexpr size_t kMaxImplicitKey = 1000;

// A multi-line text that a literal block ("|") gives back exactly.
bool literal_safe(std::string_view s) {
  // Only text with at least one line break and some content besides breaks qualifies. Carriage
  // returns, control characters other than tab and line feed, and break-like characters rule it
  // out, since a block cannot hold them exactly.
  if (s.find('\n') == std::string_view::npos) return false;
  if (s.find_first_not_of('\n') == std::string_view::npos) return false;
  for (size_t i = 0; i < s.size();) {
    long cp = decode_at(s, i);
    if (cp < 0 || cp == '\r' || (cp < 0x20 && cp != '\n' && cp != '\t') || cp == 0x7F || !printable(cp) ||
        break_like(cp))
      return false;
  }
  // Lines of only blanks and a first line that begins with a blank would change the
  // indentation the reader finds.
  size_t first = s.find_first_not_of('\n');
  // first exists here because the text is not made only of line breaks.
  if (s[first] == ' ' || s[first] == '\t') return false;
  size_t pos = 0;
  // The loop runs one past the last break, so the final segment, which may be empty, is checked
  // too.
  while (pos <= s.size()) {
    size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(pos, end - pos);
    if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) return false;
    pos = end + 1;
  }
  return true;
}

// Empty collections are written inline as "[]" or "{}", so only non-empty ones take the block
// form.
bool block_collection(const Node& n) {
  return (n.is_mapping() && !n.entries().empty()) || (n.is_sequence() && !n.items().empty());
}

// Writes one tree into out_. Block collections go line by line, strings that fit a literal block
// use "|", and everything else is written inline. The first error is kept in error_; writing
// carries on, and root() then returns the error instead of the text.
class Emitter {
 public:
  // An indent below 1 falls back to 2 spaces.
  explicit Emitter(const EmitOptions& o) : step_(o.indent < 1 ? 2 : o.indent), indent_seq_(o.indent_sequences) {}

  Result<std::string> root(const Node& n) {
    if (block_collection(n)) {
      // A tagged root collection puts its tag on a line of its own before the entries.
      if (n.has_tag()) out_ += n.tag() + "\n";
      block(n, 0);
    } else if (is_literal(n)) {
      if (n.has_tag()) out_ += n.tag() + " ";
      literal(n.text(), 0);
    } else {
      out_ += inline_form(n) + "\n";
    }
    if (!error_.empty()) return fail(error_);
    return std::move(out_);
  }

 private:
  int step_;
  bool indent_seq_;
  std::string out_;
  std::string error_;
  // The next line continues the current one ("- " already written): no indentation.
  bool compact_ = false;

  // After "- " has begun a compact collection, the indentation of its first line is skipped once,
  // so "- a: 1" stays on one line.
  void pad(int n) {
    if (compact_) {
      compact_ = false;
      return;
    }
    out_.append(size_t(n), ' ');
  }

  // Only string scalars whose multi-line text literal_safe accepts are written as blocks.
  bool is_literal(const Node& n) const { return n.is_scalar() && n.is_string() && literal_safe(n.text()); }

  // Non-string scalars are written as their own text, which resolves back to the same type, and
  // string scalars go through scalar_text. Empty collections become "[]" or "{}", and nulls are
  // written as "null" whatever their spelling.
  std::string inline_form(const Node& n) {
    std::string prefix = n.has_tag() ? n.tag() + " " : std::string();
    switch (n.kind()) {
      case Kind::Null: return prefix + "null";
      case Kind::Sequence: return prefix + "[]";
      case Kind::Mapping: return prefix + "{}";
      case Kind::Scalar: break;
    }
    // Invalid UTF-8 cannot be written: the value becomes null here, and the first such error fails
    // the whole emit.
    if (!valid_utf8(n.text())) {
      if (error_.empty()) error_ = "a YAML value is not valid UTF-8";
      return prefix + "null";
    }
    if (!n.is_string()) return prefix + n.text();
    return prefix + scalar_text(n.text());
  }

  // A literal block after its indicator position; content lines at `indent + step`.
  void literal(std::string_view text, int indent) {
    // The chomping indicator records trailing breaks: none gives "|-", one gives "|", more give
    // "|+". For "a\nb\n\n\n" the body is "a\nb" with 3 trailing breaks, written as "|+", the lines
    // a and b, then two extra breaks.
    size_t body_end = text.find_last_not_of('\n') + 1;
    size_t trailing = text.size() - body_end;
    out_ += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
    std::string_view body = text.substr(0, body_end);
    size_t pos = 0;
    while (pos <= body.size()) {
      size_t end = body.find('\n', pos);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(pos, end - pos);
      // Empty lines get no padding, so no trailing blanks are written.
      if (!line.empty()) {
        pad(indent + step_);
        out_ += line;
      }
      out_ += '\n';
      pos = end + 1;
    }
    for (size_t k = 1; k < trailing; ++k) out_ += '\n';
  }

  // A non-empty collection starting on a fresh line at column `indent`.
  void block(const Node& n, int indent) {
    if (n.is_sequence()) {
      for (const Node& item : n.items()) {
        pad(indent);
        out_ += '-';
        value(item, indent, false);
      }
      return;
    }
    // Keys that are collections, literal text or longer than kMaxImplicitKey use the "? key" form,
    // followed by ":" on a line of its own at the same indent. An untagged null key keeps its
    // original spelling.
    for (const Entry& e : n.entries()) {
      pad(indent);
      bool explicit_key = block_collection(e.key) || is_literal(e.key) ||
                          (e.key.is_scalar() && e.key.text().size() > kMaxImplicitKey);
      if (explicit_key) {
        out_ += '?';
        value(e.key, indent, false);
        // After the key's lines, ":" starts a new line at the entry's indentation.
        pad(indent);
      } else if (e.key.is_null() && !e.key.text().empty() && !e.key.has_tag()) {
        out_ += e.key.text();  // "~", "null", "Null" or "NULL", as the file had it
      } else {
        out_ += inline_form(e.key);
      }
      out_ += ':';
      value(e.value, indent, true);
    }
  }

  // The value after "key:" or "-" at column `indent`, through the end of its last line.
  void value(const Node& v, int indent, bool in_mapping) {
    if (block_collection(v)) {
      if (v.has_tag()) {
        out_ += " " + v.tag() + "\n";
        // With indent_sequences off, a sequence under a mapping key lines up with the key, as in
        // "key:\n- a"; other collections go one step deeper.
        block(v, indent + (in_mapping && v.is_sequence() && !indent_seq_ ? 0 : step_));
      } else if (in_mapping) {
        out_ += '\n';
        block(v, indent + (v.is_sequence() && !indent_seq_ ? 0 : step_));
      } else {
        // Compact form: "- a: 1" / "- - x", the rest of the collection aligned under it.
        out_ += ' ';
        compact_ = true;
        // The rest is aligned two columns in, past "- ", where the compact first line began.
        block(v, indent + 2);
      }
      return;
    }
    // The block's content lines are indented one step past this entry's column.
    if (is_literal(v)) {
      out_ += ' ';
      if (v.has_tag()) out_ += v.tag() + " ";
      literal(v.text(), indent);
      return;
    }
    out_ += ' ';
    out_ += inline_form(v);
    out_ += '\n';
  }
};

}  // namespace

// A fresh Emitter for each call, so no state carries over between calls.
Result<std::string> emit(const Node& root, const EmitOptions& options) { return Emitter(options).root(root); }

}  // namespace quillery::platform::yaml
