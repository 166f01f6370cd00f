// config.yml and the YAML facade: whatever is read is written so that it reads back equal.
#include "fuzz_check.h"
#include "companion/config.h"
#include "platform/yaml.h"

namespace yaml = quillery::platform::yaml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz_text(data, size);
  (void)quillery::companion::parse_companion_config(text);
  auto doc = yaml::parse(text);
  if (!doc || !*doc) return 0;
  auto written = yaml::emit(**doc);
  if (!written) return 0;  // text that is not UTF-8 is refused
  auto back = yaml::parse(*written);
  FUZZ_CHECK(back && *back && **back == **doc);
  return 0;
}
