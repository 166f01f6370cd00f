// The companion engine's "doctor --json" output.
#include "fuzz_check.h"
#include "mnemora/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quillery::mnemora::parse_doctor_checks(fuzz_text(data, size));
  return 0;
}
