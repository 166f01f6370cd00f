#pragma once
// Texts built for the tests.
#include <string>
#include <string_view>

namespace quillery::testing {

// `part` written `times` times over.
inline std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

}  // namespace quillery::testing
