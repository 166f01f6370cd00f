// The gate every download passes: what it lets through is an https address on a trusted
// host, and the address it answers passes the gate again unchanged.
#include <algorithm>

#include "fuzz_check.h"
#include "update/download.h"
#include "update/hosts.h"

using namespace quillery::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto checked = check_download_url_parsed(fuzz_text(data, size));
  if (!checked) return 0;
  FUZZ_CHECK(checked->url.scheme() == "https");
  auto hosts = trusted_download_hosts();
  FUZZ_CHECK(std::find(hosts.begin(), hosts.end(), checked->url.host()) != hosts.end());
  auto again = check_download_url(checked->address);
  FUZZ_CHECK(again && *again == checked->address);
  return 0;
}
