#pragma once
// The desktop Trash (freedesktop Trash specification, through GIO).
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillery::platform {

inline constexpr std::string_view kTrashErrorPrefix = "Error during a `trash` operation: ";

// Moves a file or a whole folder to the user's Trash. The error is kTrashErrorPrefix
// followed by GIO's description of the failure.
Result<void> move_to_trash(const std::string& path);

}  // namespace quillery::platform
