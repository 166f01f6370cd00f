/*
 * Handles '/'-separated paths purely as text, without touching the file system. components splits
 * a path into a leading "/" for absolute paths and its non-empty pieces, dropping "." everywhere
 * except at the start of a relative path. ".." is kept and never resolved. The other functions
 * rebuild their answers from those pieces, so repeated slashes and inner "." pieces do not affect
 * them.
 */
#include "platform/paths.h"

namespace quillery::platform::path {

bool is_absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

// Examples: "/a//b/./c/" gives "/", "a", "b", "c"; "./x" gives ".", "x"; "" gives nothing; "/"
// gives "/" alone.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (is_absolute(p)) {
    out.push_back(p.substr(0, 1));
    i = 1;
  }
  bool first = true;
  // Using <= lets the piece after the last slash be read, and a trailing slash yields an empty
  // piece that is dropped.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    // "." is dropped except as the very first component of a relative path.
    if (!c.empty() && !(c == "." && !(first && !is_absolute(p)))) out.push_back(c);
    if (!c.empty()) first = false;
    i = j + 1;
  }
  return out;
}

std::string file_name(std::string_view p) {
  auto cs = components(p);
  if (cs.empty()) return "";
  std::string_view last = cs.back();
  // "/", "." and ".." name no file, so each gives an empty name, while "a/b/" gives "b".
  if (last == "/" || last == ".." || last == ".") return "";
  return std::string(last);
}

std::optional<std::string> parent(std::string_view p) {
  auto cs = components(p);
  // Both the empty path and "/" have no parent, while "a" has the empty string as its parent.
  // "/a/b" gives "/a", since out becomes "/" and the next piece is added without a second slash.
  if (cs.empty()) return std::nullopt;
  if (cs.size() == 1 && cs[0] == "/") return std::nullopt;
  std::string out;
  for (size_t k = 0; k + 1 < cs.size(); ++k) {
    if (cs[k] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += cs[k];
  }
  return out;
}

std::optional<std::string> extension(std::string_view p) {
  std::string name = file_name(p);
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  // A name starting with its only dot, such as ".bashrc", has no extension. "a.tar.gz" gives "gz",
  // and "a." gives an empty extension rather than none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string file_stem(std::string_view p) {
  std::string name = file_name(p);
  size_t dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar", and ".bashrc" keeps its whole name.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool has_md_extension(std::string_view p) {
  auto ext = extension(p);
  // The comparison is case-sensitive, so "x.MD" does not count.
  return ext && *ext == "md";
}

std::string join(std::string_view base, std::string_view rest) {
  // An absolute rest replaces the base, and no normalising happens: "a" joined with "b" gives
  // "a/b", and so does "a/" joined with "b".
  if (is_absolute(rest) || base.empty()) return std::string(rest);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += rest;
  return out;
}

bool starts_with(std::string_view p, std::string_view prefix) { return strip_prefix(p, prefix).has_value(); }

std::optional<std::string> strip_prefix(std::string_view p, std::string_view prefix) {
  // Matching is by whole pieces, so "/ab" does not start with "/a". "/a/b/c" stripped of "/a"
  // gives "b/c", a path equal to the prefix gives "", and "a/./b" matches the prefix "a/b".
  auto a = components(p), b = components(prefix);
  if (b.size() > a.size()) return std::nullopt;
  for (size_t k = 0; k < b.size(); ++k)
    if (a[k] != b[k]) return std::nullopt;
  std::string out;
  for (size_t k = b.size(); k < a.size(); ++k) {
    if (!out.empty()) out += '/';
    out += a[k];
  }
  return out;
}

}  // namespace quillery::platform::path
