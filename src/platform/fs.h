#pragma once
// File helpers. Errors are the system error text (" (os error N)").
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/result.h"

namespace quillery::platform {

// Whole file as bytes.
Result<std::string> read_file(const std::string& path);
// Whole file, which must be UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::string& path);

// Replaces `path` atomically: writes a unique temporary file beside the target, flushes it,
// keeps the old file's mode (else `new_mode`), and renames it over the target. A symbolic
// link is written through to its target. A crash or full disk never leaves a truncated file.
Result<void> write_file_atomic(const std::string& path, std::string_view content, mode_t new_mode = 0644);

// Creates a new file that must not exist yet (O_EXCL), with the whole content.
// On failure after creation the half-written file is removed.
Result<void> create_file_exclusive(const std::string& path, std::string_view content, mode_t mode = 0644);

// mkdir -p; existing folders are fine.
Result<void> create_dirs(const std::string& path);

bool exists(const std::string& path);       // follows links
bool is_dir(const std::string& path);       // follows links
bool is_file(const std::string& path);      // follows links

}  // namespace quillery::platform
