#pragma once
// The hosts the application downloads from. Each is a setting with a built-in value; it may be
// overridden by the environment (QUILLERY_MAKER_DOWNLOAD_HOST, QUILLERY_COMPANION_HOST,
// QUILLERY_CODE_HOSTING_HOST) or in process (tests). A value may carry a port ("127.0.0.1:8443"):
// addresses are built with it, while the trusted-host check compares the host name alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillery::update {

struct Hosts {
  std::string maker_download_host;
  std::string companion_host;
  std::string code_hosting_host;
};

// The built-in values.
Hosts default_hosts();

// The values in force: the in-process override, else the environment, else the built-in values.
Hosts hosts();

// Replaces the values in force for this process; nullopt returns to the environment and defaults.
void set_hosts(std::optional<Hosts> override_hosts);

// The host name of a setting: without a port, ASCII lower-cased.
std::string host_name(std::string_view setting);

// `maker_download_host`, `companion_host`, `code_hosting_host`, in that order, as host names.
std::vector<std::string> trusted_download_hosts();

}  // namespace quillery::update
