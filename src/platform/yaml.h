#pragma once
// The one YAML reader and writer of the back end, with a document model of our own: libyaml
// reads, the writer is ours. Mappings keep their keys in file order (unknown keys included),
// tags stay on their values, and a scalar keeps the style it was written in so that text and
// the things YAML reads from bare scalars (numbers, booleans, null) stay apart.
//
// Scalar meaning follows the YAML 1.2 core schema: only a bare (plain) scalar can be a
// number, a boolean or null; a quoted or block scalar, or one tagged "!!str", is text.
// A custom tag ("!contact value") does not change what the value inside means.
//
// The reader's diagnostics never reach standard error: they come back as error texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillery::platform::yaml {

enum class Kind { Null, Scalar, Sequence, Mapping };

// How a scalar was written (or should be written).
enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// What a scalar means.
enum class ScalarType { String, Bool, Int, Float };

struct Entry;

class Node {
 public:
  Node();  // null
  // Defined where Entry is complete: a Node holds a list of them.
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  static Node null();
  // A text value; the writer quotes it when its bare form would mean something else.
  static Node string(std::string text);
  // A bare scalar exactly as YAML would read it ("12", "true", "0x1f", "abc").
  static Node plain(std::string text);
  static Node scalar(std::string text, Style style, std::string tag = {});
  static Node boolean(bool value);
  static Node integer(std::int64_t value);
  static Node sequence(std::vector<Node> items = {});
  static Node mapping();
  static Node mapping(std::vector<Entry> entries);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_scalar() const { return kind_ == Kind::Scalar; }
  bool is_sequence() const { return kind_ == Kind::Sequence; }
  bool is_mapping() const { return kind_ == Kind::Mapping; }

  // Scalar text as read (after unquoting/unescaping). For a null read from a file, its
  // spelling ("", "~", "null", ...); empty for collections.
  const std::string& text() const { return text_; }
  Style style() const { return style_; }
  // The tag as written ("!contact", "!!str", "!<tag:example.com,2024:x>"), empty when none.
  const std::string& tag() const { return tag_; }
  bool has_tag() const { return !tag_.empty(); }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  void set_style(Style style) { style_ = style; }

  // --- scalars ---
  // Meaning of a scalar (String for anything that is not a scalar is never asked for).
  ScalarType scalar_type() const;
  bool is_string() const;                   // a scalar that means text
  std::optional<std::string> as_string() const;  // the text of a text scalar
  std::optional<bool> as_bool() const;           // true/True/TRUE/false/False/FALSE
  std::optional<std::int64_t> as_int() const;    // decimal, 0x.., 0o.. within int64
  std::optional<double> as_double() const;       // any number, .inf, .nan included

  // --- sequences ---
  std::vector<Node>& items();  // empty for non-sequences (the returned list is then a dummy)
  const std::vector<Node>& items() const;
  void push_back(Node item);  // makes a null node a sequence first

  // --- mappings ---
  std::vector<Entry>& entries();  // empty for non-mappings (the returned list is then a dummy)
  const std::vector<Entry>& entries() const;
  // The value under the first scalar key whose text is `key` (any quoting), or nullptr.
  const Node* find(std::string_view key) const;
  Node* find(std::string_view key);
  // Replaces the value under `key` where it stands, or appends the pair. A node that is not
  // a mapping (a null, typically) becomes an empty mapping first. Returns the stored value,
  // valid until the mapping changes again.
  Node& set(std::string_view key, Node value);
  // Removes the pairs under `key`; true when something was removed.
  bool erase(std::string_view key);

  // Same value: kinds, tags, scalar meaning and text, items and pairs in order. Quoting
  // style and the spelling of null do not count.
  friend bool operator==(const Node& a, const Node& b);

 private:
  friend struct NodeAccess;
  Kind kind_ = Kind::Null;
  Style style_ = Style::Plain;
  std::string text_;
  std::string tag_;
  std::vector<Node> items_;
  std::vector<Entry> entries_;
};

struct Entry {
  Node key;
  Node value;
};

// Reads a whole UTF-8 text that must hold at most one document (a leading byte-order mark
// is read past). Answers nullopt when the text
// holds no document at all (empty, or only white space and comments); a document whose root
// is null ("---", "~", "null") answers a null node. Errors, with line and column: syntax
// errors, bytes YAML text cannot hold (NUL, other control characters, bad UTF-8) and duplicate
// keys; also "more than one document", unresolved aliases, and documents too large or nested
// too deeply (more than 1,000 levels). Aliases are replaced by copies of what they name.
Result<std::optional<Node>> parse(std::string_view text);

struct EmitOptions {
  int indent = 2;
  // "key:\n  - item" instead of "key:\n- item".
  bool indent_sequences = false;
};

// Block-style YAML for `root`, ending in a line feed, that parse() reads back to an equal
// node. Empty collections are written "[]" and "{}". Fails on text that is not UTF-8.
Result<std::string> emit(const Node& root, const EmitOptions& options = {});

// --- single scalars ---
// True when `text`, written bare as a mapping value or sequence item, reads back as the
// same text (not a number, boolean or null, no indicator or ": " / " #" that changes it).
bool plain_safe(std::string_view text);
// `text` in double quotes with YAML escapes ("\\", "\"", "\n", "\t", "\x..", "\u...."); bytes that
// are not UTF-8 become U+FFFD.
std::string double_quoted(std::string_view text);
// The bare form when plain_safe, else double_quoted.
std::string scalar_text(std::string_view text);

}  // namespace quillery::platform::yaml
