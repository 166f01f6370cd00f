/*
 * Finds the user's home folder, from HOME or else the user database, and builds the data folder
 * from XDG_DATA_HOME or from the home folder.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quillery::platform {

std::optional<std::string> home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::string(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf can give -1 when there is no fixed limit, and 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
    return std::string(out->pw_dir);
  return std::nullopt;
}

std::string data_dir() {
  const char* x = std::getenv("XDG_DATA_HOME");
  // Only an absolute value counts.
  if (x && *x == '/') return std::string(x);
  auto home = home_dir();
  if (!home) return ".";
  return *home + "/.local/share";
}

}  // namespace quillery::platform
