#pragma once
// Path rules used across the back end, on plain '/'-separated text paths:
// - components split on '/', empty and "." components dropped (a leading "/" kept as root);
// - file_name: the last normal component, empty when the path ends in ".." or is root/empty;
// - parent: the path without its last component ("" for a one-component relative path,
//   nullopt for root or empty);
// - extension: the text after the last '.' of the file name, unless that '.' is its first byte;
// - join: appending an absolute path replaces the base;
// - starts_with: component-wise prefix ("/a/bc" does not start with "/a/b").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillery::platform::path {

std::vector<std::string_view> components(std::string_view p);  // "/" is the first component of an absolute path
std::string file_name(std::string_view p);
std::optional<std::string> parent(std::string_view p);
std::optional<std::string> extension(std::string_view p);
std::string file_stem(std::string_view p);  // file name without its extension
bool has_md_extension(std::string_view p);  // extension exactly "md"
std::string join(std::string_view base, std::string_view rest);
bool starts_with(std::string_view p, std::string_view prefix);
// p with the component-wise prefix removed; nullopt when p does not start with it.
std::optional<std::string> strip_prefix(std::string_view p, std::string_view prefix);
bool is_absolute(std::string_view p);

}  // namespace quillery::platform::path
