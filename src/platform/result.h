#pragma once
// The one error convention of the back end: a value or the text shown to the user.
#include <expected>
#include <string>
#include <utility>

namespace quillery {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace quillery
