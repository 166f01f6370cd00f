// The download service's manifests; the first byte picks the application's update manifest
// (with its version and signature texts) or the companion engine's manifest.
#include "fuzz_check.h"
#include "mnemora/downloads.h"
#include "update/updater.h"

using namespace quillery::mnemora;
using namespace quillery::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz_text(data + 1, size - 1);
  if (data[0] & 1) {
    auto release = parse_update_manifest(text);
    if (!release) return 0;
    (void)compare_versions(release->version, "2.4.0");
    if (release->signature)
      FUZZ_CHECK(!verify_minisign("archive", *release->signature, default_updater_config().pubkey));
  } else {
    quillery::platform::http::Response response{200, std::string(text)};
    auto manifest = parse_engine_manifest_response(response);
    if (manifest) FUZZ_CHECK(!manifest->url.empty());
  }
  return 0;
}
