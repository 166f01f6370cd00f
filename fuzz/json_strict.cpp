// The strict JSON reader: whatever it accepts, written out again, reads back the same.
#include "fuzz_check.h"
#include "platform/json_strict.h"

namespace pj = quillery::platform::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = pj::parse_strict(fuzz_text(data, size));
  if (!value) {
    FUZZ_CHECK(!value.error().empty());
    return 0;
  }
  (void)pj::describe(*value);
  auto again = pj::parse_strict(value->dump());
  FUZZ_CHECK(again && *again == *value);
  return 0;
}
