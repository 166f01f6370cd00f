#pragma once
// What every fuzz target shares: a property check that stops the run with the reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/text.h"

#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The YAML library under the facade hangs on some directive lines ("%...") and misreads
// text that is not UTF-8 or holds control characters (cut short at NUL, heap bytes in
// block scalars, a lone "\r" as a line break), faults being mended by moving the facade to
// another library. Until then such inputs are left out so that the short runs keep finding
// the rest; FUZZ_YAML_ALL=1 keeps them.
inline bool fuzz_yaml_all() {
  static const bool all = std::getenv("FUZZ_YAML_ALL") != nullptr;
  return all;
}

inline bool skip_for_yaml_library(std::string_view text) {
  if (fuzz_yaml_all()) return false;
  if (!quillery::platform::is_valid_utf8(text)) return true;
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
  return text.starts_with('%') || text.find("\n%") != std::string_view::npos;
}
