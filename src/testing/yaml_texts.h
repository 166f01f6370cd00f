#pragma once
// Texts the YAML reader must refuse with an error, for the tests of every file format read
// through it. Each once crashed a YAML library, hung it, or came back as a wrong value.
#include <string>
#include <vector>

namespace quillery::testing {

struct RefusedText {
  const char* name;
  std::string text;  // holds no "\n---", so it also fits inside a front-matter block
};

inline std::vector<RefusedText> refused_texts() {
  using namespace std::string_literals;
  return {
      {"explicit key with a tab", "? d:\t:"},
      {"one long directive line", "%" + std::string(1 << 20, 'a')},
      {"NUL inside a value", "a: b\0c"s},
      {"NUL after a folded scalar", "a: >\n  b\0"s},
  };
}

}  // namespace quillery::testing
