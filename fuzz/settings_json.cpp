// settings.json: a file the reader accepts is saved and read back as the same settings.
#include "fuzz_check.h"
#include "platform/json_strict.h"
#include "settings/settings.h"

namespace pj = quillery::platform::json;
using namespace quillery::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = pj::parse_strict(fuzz_text(data, size));
  if (!value) return 0;
  (void)editor_settings_from_json(*value);
  auto settings = settings_from_json(*value);
  if (!settings) return 0;
  Json saved = *settings;
  auto reread = pj::parse_strict(saved.dump(2));
  FUZZ_CHECK(reread);
  auto again = settings_from_json(*reread);
  FUZZ_CHECK(again && *again == *settings);
  return 0;
}
