#pragma once
// Git integration: the brain folder's status, changed files, diffs, commit and the
// seeded .gitignore. Everything goes through the `git` program found on PATH.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/result.h"

namespace quillery::git {

struct GitStatus {
  bool enabled = false;
  bool dirty = false;
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
  bool has_gitignore = false;
  bool operator==(const GitStatus&) const = default;
};

struct ChangedFile {
  std::string path;
  std::string filename;
  std::string status;  // "added", "deleted" or "modified"
  bool operator==(const ChangedFile&) const = default;
};

void to_json(nlohmann::ordered_json& j, const GitStatus& s);
void to_json(nlohmann::ordered_json& j, const ChangedFile& f);

// The file `seed_gitignore` writes: only notes, section metadata and whispers are tracked.
inline constexpr std::string_view kDefaultGitignore =
    "# Quillery \xE2\x80\x94 track markdown only\n"
    "*\n"
    "!*/\n"
    "!*.md\n"
    "!.section.md\n"
    "!.gitignore\n"
    "\n"
    "# Whispers (AI reflections)\n"
    "!.whispers/\n"
    "!.whispers/**/*.md\n";

// Runs "git -C <vault_path> <args...>" with stdin empty and both outputs captured.
// The brain's own configuration may not start programs through fsmonitor, and no pager
// is used; a run longer than the git time-out is killed and reported as `timed_out`.
// The error is the system's text when git cannot be started.
Result<platform::ProcessOutput> run_git(const std::string& vault_path, const std::vector<std::string>& args);

// Length of the git time-out (default one minute); tests shorten it.
void set_git_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds git_timeout();

// Lines of a text: split at '\n', a '\r' before a '\n' dropped, no empty last line after a final '\n'.
std::vector<std::string_view> split_lines(std::string_view text);

// The entries of "git status --porcelain -z" as status lines with the names as the user gave
// them, unquoted: "XY path", a rename or copy as "XY old -> new".
std::vector<std::string> porcelain_lines(std::string_view status_z);

// One such status line to a changed file; nothing for lines under 4 bytes.
std::optional<ChangedFile> parse_porcelain_line(std::string_view line);

// Lines of the untracked regular UTF-8 files among those status lines.
std::uint64_t count_untracked_lines(const std::string& vault_path, const std::vector<std::string>& status_lines);

// The insertions and deletions of one "git diff --numstat" line; nothing for a line
// without a tab. A count that is not a number (binary files' "-") is 0.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_numstat_line(std::string_view line);

// Each line of `text` with "+" in front, joined by "\n" (no line feed after the last).
std::string added_file_diff_lines(std::string_view text);

// Commands. The three readers never fail: every problem maps to an empty answer. They also
// switch off the brain's filter drivers and external diff and text-conversion programs.
Result<GitStatus> get_git_status(const std::string& vault_path);
Result<std::vector<ChangedFile>> get_git_changed_files(const std::string& vault_path);
Result<std::string> get_git_file_diff(const std::string& vault_path, const std::string& file_path);
Result<std::string> git_commit(const std::string& vault_path, const std::string& message);
Result<void> seed_gitignore(const std::string& vault_path);

}  // namespace quillery::git
