#pragma once
// Per-user folders.
#include <optional>
#include <string>

namespace quillery::platform {

// HOME when set and not empty, else the user database entry; nullopt when neither is known.
std::optional<std::string> home_dir();

// The application data folder: $XDG_DATA_HOME when absolute, else ~/.local/share,
// "." when there is no home folder.
std::string data_dir();

}  // namespace quillery::platform
