/*
 * Defines FUZZ_CHECK, which prints the failed condition with its file and line to stderr and
 * aborts, so the fuzzer records the input as a crash. Also provides fuzz_text, which reads the
 * fuzz bytes as text.
 */
#pragma once
// What every fuzz target shares: a property check that stops the run with the reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>


// The do/while(0) wrapper makes the macro a single statement, so it behaves correctly after an
// unbraced if.
#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "property failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

// The view borrows the fuzzer's buffer as it is, embedded NULs included, and so lasts only as long
// as that buffer.
inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
