/*
 * Resolves the download hosts in force. An in-process override held under a mutex wins; otherwise
 * each of three environment variables replaces its built-in value. Each setting is then reduced to
 * a bare lower-case host name for the download gate.
 */
#include "update/hosts.h"

#include <cstdlib>
#include <mutex>

namespace quillery::update {
namespace {

// Guards only g_override; the environment is read without the lock.
std::mutex g_mutex;
std::optional<Hosts> g_override;

std::string from_env(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  // An unset or empty variable keeps the fallback.
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

Hosts default_hosts() { return Hosts{"quillery.app", "mnemora.app", "github.com"}; }

Hosts hosts() {
  {
    std::lock_guard lock(g_mutex);
    // The override replaces all three values at once, and the environment is not consulted.
    if (g_override) return *g_override;
  }
  Hosts h = default_hosts();
  h.maker_download_host = from_env("QUILLERY_MAKER_DOWNLOAD_HOST", h.maker_download_host);
  h.companion_host = from_env("QUILLERY_COMPANION_HOST", h.companion_host);
  h.code_hosting_host = from_env("QUILLERY_CODE_HOSTING_HOST", h.code_hosting_host);
  return h;
}

void set_hosts(std::optional<Hosts> override_hosts) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(override_hosts);
}

std::string host_name(std::string_view setting) {
  std::string out(setting);
  auto colon = out.rfind(':');
  if (colon != std::string::npos && out.find(']', colon) == std::string::npos) out.resize(colon);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> trusted_download_hosts() {
  Hosts h = hosts();
  return {host_name(h.maker_download_host), host_name(h.companion_host), host_name(h.code_hosting_host)};
}

}  // namespace quillery::update
