#include "git/git.h"

#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::git {
namespace {

using namespace std::chrono_literals;
namespace fs = quillery::platform;
namespace path = quillery::platform::path;

std::atomic<std::chrono::milliseconds::rep> g_timeout_ms{std::chrono::milliseconds(60s).count()};

// A killed run's output is cut off somewhere; it is never used as an answer.
bool finished(const platform::ProcessOutput& out) { return !out.timed_out; }

constexpr std::string_view kTimedOut = "git did not finish within the time limit";

// An unsigned decimal as git's numstat prints it; anything else (the "-" of binary
// files, a number beyond the counter) counts 0.
std::uint64_t numstat_count(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

void add_saturating(std::uint64_t& counter, std::uint64_t n) {
  counter = n > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                     : counter + n;
}

std::uint64_t line_count(std::string_view text) { return split_lines(text).size(); }

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

Result<platform::ProcessOutput> run_git_with(const std::string& vault_path, const std::vector<std::string>& args,
                                             std::map<std::string, std::string> env) {
  // A brain's own configuration must not start programs (an fsmonitor hook) or a pager;
  // the file path from the page is one literal path, not a pattern.
  // Names in git's own texts (diff headers) stay as the user wrote them, not octal-quoted.
  std::vector<std::string> argv{"git", "--no-pager", "--literal-pathspecs", "-c", "core.fsmonitor=false",
                                "-c", "core.quotePath=false", "-C", vault_path};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opts;
  opts.timeout = git_timeout();
  opts.env = std::move(env);
  return platform::run_process(argv, opts);
}

// Filter drivers named in the brain's configuration would run their clean or process
// programs while git compares files; for reading they are switched off. The overrides go
// through the environment so that any driver name reaches git unparsed. Reading never
// refreshes the index as a side effect: that takes its lock, and a commit made meanwhile,
// in a terminal say, would fail on it.
std::map<std::string, std::string> reading_env(const std::string& vault_path) {
  std::map<std::string, std::string> env{{"GIT_OPTIONAL_LOCKS", "0"}};
  auto listed = run_git_with(vault_path, {"config", "--null", "--name-only", "--get-regexp", "^filter\\."}, {});
  if (!listed || !listed->success()) return env;
  std::set<std::string> drivers;
  std::string_view names = listed->stdout_bytes;
  while (!names.empty()) {
    size_t end = names.find('\0');
    std::string_view key = names.substr(0, end);
    size_t dot = key.rfind('.');
    if (key.starts_with("filter.") && dot > 6) drivers.emplace(key.substr(7, dot - 7));
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  int n = 0;
  auto set = [&](const std::string& key, const char* value) {
    env["GIT_CONFIG_KEY_" + std::to_string(n)] = key;
    env["GIT_CONFIG_VALUE_" + std::to_string(n)] = value;
    ++n;
  };
  for (const auto& d : drivers) {
    set("filter." + d + ".clean", "");
    set("filter." + d + ".process", "");
    set("filter." + d + ".required", "false");
  }
  if (n > 0) env["GIT_CONFIG_COUNT"] = std::to_string(n);
  return env;
}

// One entry of "git status --porcelain -z": "XY path", and for a rename or copy the old
// path as the next field. Names come as they are on disk, never quoted.
struct PorcelainEntry {
  std::string code;
  std::string path;
  std::optional<std::string> old;
};

std::vector<PorcelainEntry> porcelain_entries(std::string_view status_z) {
  std::vector<PorcelainEntry> entries;
  auto next_field = [&status_z] {
    size_t end = status_z.find('\0');
    std::string field(status_z.substr(0, end));
    status_z.remove_prefix(end == std::string_view::npos ? status_z.size() : end + 1);
    return field;
  };
  while (!status_z.empty()) {
    std::string field = next_field();
    PorcelainEntry e;
    e.code = field.substr(0, 2);
    e.path = field.size() > 3 ? field.substr(3) : std::string();
    bool moved = e.code.find_first_of("RC") != std::string::npos;
    if (moved && field.size() > 3 && !status_z.empty()) e.old = next_field();
    entries.push_back(std::move(e));
  }
  return entries;
}

// The changed-files list names a rename "old -> new"; its diff is that of both paths with the
// rename followed. Only a rename that the status lists is taken apart: a name may hold " -> ".
std::optional<std::string> rename_diff(const std::string& vault_path, const std::string& file_path,
                                       const std::map<std::string, std::string>& env) {
  if (file_path.find(" -> ") == std::string::npos) return std::nullopt;
  auto status = run_git_with(vault_path, {"status", "--porcelain", "-z"}, env);
  if (!status || !finished(*status) || !status->success()) return std::nullopt;
  for (const auto& e : porcelain_entries(status->stdout_bytes)) {
    if (!e.old || platform::lossy_utf8(*e.old + " -> " + e.path) != file_path) continue;
    auto diff = run_git_with(
        vault_path, {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "-M", "HEAD", "--", *e.old, e.path}, env);
    if (diff && finished(*diff) && !diff->stdout_bytes.empty()) return platform::lossy_utf8(diff->stdout_bytes);
    break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_numstat_line(std::string_view line) {
  size_t tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(tab1 + 1);
  return std::pair{numstat_count(line.substr(0, tab1)), numstat_count(rest.substr(0, rest.find('\t')))};
}

void to_json(nlohmann::ordered_json& j, const GitStatus& s) {
  j = nlohmann::ordered_json{{"enabled", s.enabled},
                             {"dirty", s.dirty},
                             {"insertions", s.insertions},
                             {"deletions", s.deletions},
                             {"has_gitignore", s.has_gitignore}};
}

void to_json(nlohmann::ordered_json& j, const ChangedFile& f) {
  j = nlohmann::ordered_json{{"path", f.path}, {"filename", f.filename}, {"status", f.status}};
}

void set_git_timeout(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }
std::chrono::milliseconds git_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

Result<platform::ProcessOutput> run_git(const std::string& vault_path, const std::vector<std::string>& args) {
  return run_git_with(vault_path, args, {});
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string> porcelain_lines(std::string_view status_z) {
  std::vector<std::string> lines;
  for (const auto& e : porcelain_entries(status_z))
    lines.push_back(e.code + " " + (e.old ? *e.old + " -> " + e.path : e.path));
  return lines;
}

std::optional<ChangedFile> parse_porcelain_line(std::string_view line) {
  if (line.size() < 4) return std::nullopt;
  std::string_view code = platform::trim(line.substr(0, 2));
  ChangedFile f;
  if (code == "A" || code == "??")
    f.status = "added";
  else if (code == "D")
    f.status = "deleted";
  else
    f.status = "modified";
  // Byte offsets may cut a character of an odd line; the re-decoding keeps the JSON valid.
  f.path = platform::lossy_utf8(line.substr(3));
  size_t slash = f.path.rfind('/');
  f.filename = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
  return f;
}

std::uint64_t count_untracked_lines(const std::string& vault_path, const std::vector<std::string>& status_lines) {
  std::uint64_t total = 0;
  for (std::string_view line : status_lines) {
    if (!line.starts_with("??") || line.size() < 4) continue;
    std::string full = path::join(vault_path, line.substr(3));
    // Only regular files: a FIFO or device would block the read.
    if (!fs::is_file(full)) continue;
    if (auto text = fs::read_regular_text_file(full)) add_saturating(total, line_count(*text));
  }
  return total;
}

std::string added_file_diff_lines(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    out += '+';
    out += line;
  }
  return out;
}

Result<GitStatus> get_git_status(const std::string& vault_path) {
  GitStatus st;
  if (!fs::exists(path::join(vault_path, ".git"))) return st;
  bool has_gitignore = fs::exists(path::join(vault_path, ".gitignore"));

  auto env = reading_env(vault_path);
  auto status = run_git_with(vault_path, {"status", "--porcelain", "-z"}, env);
  if (!status) return st;
  if (!status->success()) {
    st.has_gitignore = has_gitignore;
    return st;
  }
  st.enabled = true;
  st.has_gitignore = has_gitignore;
  if (status->stdout_bytes.empty()) return st;

  st.dirty = true;
  auto numstat =
      run_git_with(vault_path, {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "HEAD", "--numstat"}, env);
  if (numstat && finished(*numstat)) {
    std::string numstat_text = platform::lossy_utf8(numstat->stdout_bytes);
    for (std::string_view line : split_lines(numstat_text)) {
      auto counts = parse_numstat_line(line);
      if (!counts) continue;
      add_saturating(st.insertions, counts->first);
      add_saturating(st.deletions, counts->second);
    }
  }
  add_saturating(st.insertions, count_untracked_lines(vault_path, porcelain_lines(status->stdout_bytes)));
  return st;
}

Result<std::vector<ChangedFile>> get_git_changed_files(const std::string& vault_path) {
  std::vector<ChangedFile> files;
  auto status = run_git_with(vault_path, {"status", "--porcelain", "-z"}, reading_env(vault_path));
  if (!status || !status->success()) return files;
  for (const auto& line : porcelain_lines(status->stdout_bytes))
    if (auto f = parse_porcelain_line(line)) files.push_back(std::move(*f));
  return files;
}

Result<std::string> get_git_file_diff(const std::string& vault_path, const std::string& file_path) {
  auto env = reading_env(vault_path);
  auto diff = run_git_with(vault_path, {"diff", "--no-ext-diff", "--no-textconv", "--no-color", "HEAD", "--", file_path},
                           env);
  if (diff && finished(*diff) && !diff->stdout_bytes.empty()) return platform::lossy_utf8(diff->stdout_bytes);
  if (auto moved = rename_diff(vault_path, file_path, env)) return *moved;

  // Git has nothing for a file it does not track: show the whole file as added, but only
  // for a regular file that really lies inside the brain.
  std::string full = path::join(vault_path, file_path);
  auto real_vault = real_path(vault_path);
  auto real_full = real_path(full);
  if (!real_vault || !real_full || !path::starts_with(*real_full, *real_vault)) return std::string();
  if (!fs::is_file(*real_full)) return std::string();
  auto text = fs::read_regular_text_file(*real_full);
  if (!text) return std::string();
  return "--- /dev/null\n+++ b/" + platform::lossy_utf8(file_path) + "\n@@ -0,0 +1," + std::to_string(line_count(*text)) +
         " @@\n" + added_file_diff_lines(*text);
}

Result<std::string> git_commit(const std::string& vault_path, const std::string& message) {
  auto add = run_git(vault_path, {"add", "-A"});
  if (!add) return fail("git add failed: " + add.error());
  if (add->timed_out) return fail("git add failed: " + std::string(kTimedOut));
  if (!add->success()) return fail("git add failed: " + platform::lossy_utf8(add->stderr_bytes));

  // The message is the value of -m, so a message starting with "-" stays a message.
  auto commit = run_git(vault_path, {"commit", "-m", message});
  if (!commit) return fail("git commit failed: " + commit.error());
  if (commit->timed_out) return fail("git commit failed: " + std::string(kTimedOut));
  if (!commit->success()) return fail("git commit failed: " + platform::lossy_utf8(commit->stderr_bytes));
  return platform::lossy_utf8(commit->stdout_bytes);
}

Result<void> seed_gitignore(const std::string& vault_path) {
  std::string target = path::join(vault_path, ".gitignore");
  if (fs::exists(target)) return fail(".gitignore already exists");
  // Exclusive creation: never write through a dangling link or over a file made meanwhile.
  auto written = fs::create_file_exclusive(target, kDefaultGitignore);
  if (!written) return fail("Failed to write .gitignore: " + written.error());
  return {};
}

}  // namespace quillery::git
