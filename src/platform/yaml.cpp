#include "platform/yaml.h"

#include <libfyaml.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "platform/text.h"

namespace quillery::platform::yaml {

// ---------------------------------------------------------------- node

Node::Node() = default;
Node::~Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;

Node Node::null() { return Node(); }

Node Node::string(std::string text) {
  Node n;
  n.kind_ = Kind::Scalar;
  n.text_ = std::move(text);
  // Quoted style marks the value as text whatever it looks like; the writer picks the form.
  n.style_ = Style::DoubleQuoted;
  return n;
}

Node Node::plain(std::string text) { return scalar(std::move(text), Style::Plain); }

Node Node::scalar(std::string text, Style style, std::string tag) {
  Node n;
  n.kind_ = Kind::Scalar;
  n.text_ = std::move(text);
  n.style_ = style;
  n.tag_ = std::move(tag);
  return n;
}

Node Node::boolean(bool value) { return plain(value ? "true" : "false"); }
Node Node::integer(std::int64_t value) { return plain(std::to_string(value)); }

Node Node::sequence(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::Sequence;
  n.items_ = std::move(items);
  return n;
}

Node Node::mapping() { return mapping(std::vector<Entry>{}); }
Node Node::mapping(std::vector<Entry> entries) {
  Node n;
  n.kind_ = Kind::Mapping;
  n.entries_ = std::move(entries);
  return n;
}

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_null_text(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }
bool is_bool_text(std::string_view s) {
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}
std::string_view strip_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}
bool is_int_text(std::string_view s) {
  if (s.starts_with("0o")) return all_of(s.substr(2), is_octal);
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  return all_of(strip_sign(s), is_digit);
}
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

ScalarType resolve_plain(std::string_view s) {
  if (is_bool_text(s)) return ScalarType::Bool;
  if (is_int_text(s)) return ScalarType::Int;
  if (is_float_text(s)) return ScalarType::Float;
  return ScalarType::String;
}

}  // namespace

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
  return text_[0] == 't' || text_[0] == 'T';
}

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
    if (magnitude > std::uint64_t(INT64_MAX) + 1) return std::nullopt;
    return magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude);
  }
  if (magnitude > std::uint64_t(INT64_MAX)) return std::nullopt;
  return std::int64_t(magnitude);
}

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

std::vector<Node>& Node::items() {
  if (kind_ != Kind::Sequence) {
    g_no_items.clear();
    return g_no_items;
  }
  return items_;
}
const std::vector<Node>& Node::items() const {
  static const std::vector<Node> none;
  return kind_ == Kind::Sequence ? items_ : none;
}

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

const Node* Node::find(std::string_view key) const {
  if (kind_ != Kind::Mapping) return nullptr;
  for (const Entry& e : entries_)
    if (e.key.kind_ == Kind::Scalar && e.key.text_ == key) return &e.value;
  return nullptr;
}

Node* Node::find(std::string_view key) {
  return const_cast<Node*>(static_cast<const Node*>(this)->find(key));
}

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

bool Node::erase(std::string_view key) {
  if (kind_ != Kind::Mapping) return false;
  auto before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return e.key.kind_ == Kind::Scalar && e.key.text_ == key; });
  return entries_.size() != before;
}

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

struct FyDeleter {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

// Swallows the library's printed output; the errors are collected and read back instead.
void discard_output(fy_diag*, void*, const char*, size_t) {}

std::string position_text(int line, int column) {
  return "line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
}

std::string token_text(fy_token* t) {
  if (!t) return {};
  size_t len = 0;
  const char* p = fy_token_get_text(t, &len);
  return p ? std::string(p, len) : std::string();
}

// The tag as it is written in a file we emit: "!x", "!!x", or verbatim for anything that
// needs a %TAG directive.
std::string tag_text(fy_token* t) {
  if (!t) return {};
  size_t hlen = 0, slen = 0;
  const char* h = fy_tag_token_handle(t, &hlen);
  const char* s = fy_tag_token_suffix(t, &slen);
  std::string handle = h ? std::string(h, hlen) : std::string();
  std::string suffix = s ? std::string(s, slen) : std::string();
  if (handle == "!" || handle == "!!") return handle + suffix;
  return "!<" + token_text(t) + ">";
}

Style style_of(fy_token* value) {
  switch (fy_token_scalar_style(value)) {
    case FYSS_SINGLE_QUOTED: return Style::SingleQuoted;
    case FYSS_DOUBLE_QUOTED: return Style::DoubleQuoted;
    case FYSS_LITERAL: return Style::Literal;
    case FYSS_FOLDED: return Style::Folded;
    default: return Style::Plain;
  }
}

// Aliases are expanded into copies; this caps what a small file can blow up into.
constexpr size_t kMaxNodes = 200'000;

std::string key_label(const Node& key) {
  if (key.is_scalar()) return "\"" + key.text() + "\"";
  if (key.is_null()) return "null";
  return "(collection)";
}

struct Frame {
  Node node;
  std::optional<Node> key;  // mappings: the key read, waiting for its value
  int key_line = 0, key_column = 0;
  std::string anchor;
  size_t size = 1;  // nodes in this subtree, aliases counted as their copies
};

struct Anchored {
  Node node;
  size_t size;
};

class Builder {
 public:
  // Adds a finished value to the open collection, or makes it the document's root.
  Result<void> add(Node value, const std::string& anchor, const fy_mark* mark, size_t size = 1) {
    if (!anchor.empty()) anchors_[anchor] = Anchored{value, size};
    if (stack_.empty()) {
      root_ = std::move(value);
      return {};
    }
    Frame& top = stack_.back();
    top.size += size;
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
    for (const Entry& e : top.node.entries())
      if (e.key == *top.key)
        return fail(position_text(top.key_line, top.key_column) + ": duplicate key " + key_label(*top.key));
    top.node.entries().push_back(Entry{std::move(*top.key), std::move(value)});
    top.key.reset();
    return {};
  }

  Result<void> scalar(Node value, const std::string& anchor, const fy_mark* mark) {
    if (auto grown = grow(1); !grown) return grown;
    return add(std::move(value), anchor, mark);
  }

  Result<void> open(Node collection, std::string anchor) {
    if (auto grown = grow(1); !grown) return grown;
    stack_.push_back(Frame{std::move(collection), std::nullopt, 0, 0, std::move(anchor)});
    return {};
  }

  Result<void> close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(f.node), f.anchor, nullptr, f.size);
  }

  Result<void> alias(const std::string& name) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return fail("unknown alias \"" + name + "\"");
    if (auto grown = grow(it->second.size); !grown) return grown;
    return add(it->second.node, {}, nullptr, it->second.size);
  }

  std::optional<Node> root_;

 private:
  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  size_t total_ = 0;

  Result<void> grow(size_t n) {
    total_ += n;
    if (total_ > kMaxNodes) return fail("the document is too large");
    return {};
  }
};

}  // namespace

Result<std::optional<Node>> parse(std::string_view text) {
  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  dcfg.output_fn = discard_output;
  dcfg.colorize = false;
  std::unique_ptr<fy_diag, FyDeleter> diag(fy_diag_create(&dcfg));
  if (!diag) return fail("cannot start the YAML reader");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  // Duplicate keys are found here, where "a" and 'a' count as the same key.
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_ALLOW_DUPLICATE_KEYS);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, FyDeleter> parser(fy_parser_create(&cfg));
  if (!parser) return fail("cannot start the YAML reader");
  if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) return fail("cannot start the YAML reader");

  Builder b;
  int documents = 0;
  Result<void> status;
  while (status) {
    fy_event* ev = fy_parser_parse(parser.get());
    if (!ev) break;
    const fy_mark* mark = nullptr;
    switch (ev->type) {
      case FYET_DOCUMENT_START:
        if (++documents > 1) status = fail("more than one document");
        break;
      case FYET_SCALAR: {
        fy_token* value = ev->scalar.value;
        if (value) mark = fy_token_start_mark(value);
        std::string tag = tag_text(ev->scalar.tag);
        Style style = value ? style_of(value) : Style::Plain;
        std::string s = token_text(value);
        Node n = style == Style::Plain && is_null_text(s) && !forces_string(tag)
                     ? NodeAccess::null_spelled(std::move(s), std::move(tag))
                     : Node::scalar(std::move(s), style, std::move(tag));
        status = b.scalar(std::move(n), token_text(ev->scalar.anchor), mark);
        break;
      }
      case FYET_ALIAS:
        status = b.alias(token_text(ev->alias.anchor));
        break;
      case FYET_SEQUENCE_START: {
        Node n = Node::sequence();
        n.set_tag(tag_text(ev->sequence_start.tag));
        status = b.open(std::move(n), token_text(ev->sequence_start.anchor));
        break;
      }
      case FYET_MAPPING_START: {
        Node n = Node::mapping();
        n.set_tag(tag_text(ev->mapping_start.tag));
        status = b.open(std::move(n), token_text(ev->mapping_start.anchor));
        break;
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END:
        status = b.close();
        break;
      default:
        break;
    }
    fy_parser_event_free(parser.get(), ev);
  }
  if (!status) return fail(status.error());

  if (fy_parser_get_stream_error(parser.get()) || fy_diag_got_error(diag.get())) {
    void* iter = nullptr;
    std::string message;
    while (fy_diag_error* err = fy_diag_errors_iterate(diag.get(), &iter)) {
      if (err->type < FYET_ERROR) continue;
      // The library counts lines and columns from 1 here, unlike its marks.
      message = position_text(err->line - 1, err->column - 1) + ": " + (err->msg ? err->msg : "invalid YAML");
      break;
    }
    return fail(message.empty() ? std::string("invalid YAML") : message);
  }
  if (documents == 0) return std::optional<Node>();
  return std::optional<Node>(b.root_ ? std::move(*b.root_) : Node::null());
}

// ---------------------------------------------------------------- writing

namespace {

// Decodes one UTF-8 character at s[i]; -1 for an ill-formed sequence.
long decode_at(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > s.size()) return -1;
  long cp = c & (0x3F >> (len - 1));
  for (int k = 1; k < len; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return -1;
  i += len;
  return cp;
}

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

bool plain_safe(std::string_view s) {
  if (s.empty() || !valid_utf8(s)) return false;
  if (is_null_text(s) || resolve_plain(s) != ScalarType::String || yaml11_special(s)) return false;
  if (in(s[0], "-?:,[]{}#&*!|>'\"%@` ")) return false;
  if (s.back() == ' ' || s.back() == ':') return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (size_t i = 0; i < s.size();) {
    long cp = decode_at(s, i);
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

std::string scalar_text(std::string_view text) { return plain_safe(text) ? std::string(text) : double_quoted(text); }

namespace {

// Keys longer than this need YAML's explicit "? " form.
constexpr size_t kMaxImplicitKey = 1000;

// A multi-line text that a literal block ("|") gives back exactly.
bool literal_safe(std::string_view s) {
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
  if (s[first] == ' ' || s[first] == '\t') return false;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(pos, end - pos);
    if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) return false;
    pos = end + 1;
  }
  return true;
}

bool block_collection(const Node& n) {
  return (n.is_mapping() && !n.entries().empty()) || (n.is_sequence() && !n.items().empty());
}

class Emitter {
 public:
  explicit Emitter(const EmitOptions& o) : step_(o.indent < 1 ? 2 : o.indent), indent_seq_(o.indent_sequences) {}

  Result<std::string> root(const Node& n) {
    if (block_collection(n)) {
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

  void pad(int n) { out_.append(size_t(n), ' '); }

  bool is_literal(const Node& n) const { return n.is_scalar() && n.is_string() && literal_safe(n.text()); }

  std::string inline_form(const Node& n) {
    std::string prefix = n.has_tag() ? n.tag() + " " : std::string();
    switch (n.kind()) {
      case Kind::Null: return prefix + "null";
      case Kind::Sequence: return prefix + "[]";
      case Kind::Mapping: return prefix + "{}";
      case Kind::Scalar: break;
    }
    if (!valid_utf8(n.text())) {
      if (error_.empty()) error_ = "a YAML value is not valid UTF-8";
      return prefix + "null";
    }
    if (!n.is_string()) return prefix + n.text();
    return prefix + scalar_text(n.text());
  }

  // A literal block after its indicator position; content lines at `indent + step`.
  void literal(std::string_view text, int indent) {
    size_t body_end = text.find_last_not_of('\n') + 1;
    size_t trailing = text.size() - body_end;
    out_ += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
    std::string_view body = text.substr(0, body_end);
    size_t pos = 0;
    while (pos <= body.size()) {
      size_t end = body.find('\n', pos);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(pos, end - pos);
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
    for (const Entry& e : n.entries()) {
      pad(indent);
      bool explicit_key = block_collection(e.key) || is_literal(e.key) ||
                          (e.key.is_scalar() && e.key.text().size() > kMaxImplicitKey);
      if (explicit_key) {
        out_ += '?';
        value(e.key, indent, false);
        pad(indent);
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
        block(v, indent + (in_mapping && v.is_sequence() && !indent_seq_ ? 0 : step_));
      } else if (in_mapping) {
        out_ += '\n';
        block(v, indent + (v.is_sequence() && !indent_seq_ ? 0 : step_));
      } else {
        // Compact form: "- a: 1" / "- - x", the rest of the collection aligned under it.
        std::string before = std::move(out_);
        out_.clear();
        int inner = indent + 2;
        block(v, inner);
        std::string rendered = std::move(out_);
        out_ = std::move(before);
        out_ += ' ';
        out_.append(rendered, size_t(inner), std::string::npos);
      }
      return;
    }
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

Result<std::string> emit(const Node& root, const EmitOptions& options) { return Emitter(options).root(root); }

}  // namespace quillery::platform::yaml
