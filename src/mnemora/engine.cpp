/*
 * Runs the separate engine program for the page: a version probe, a health report parsed from its
 * JSON, creating a brain, and setting up a journal or rolodex section. Every run goes through
 * run_engine, which puts the configured executable first and applies one of two time limits. Those
 * limits are held in atomics, so set_engine_timeouts can change them between calls. Brain creation
 * probes the version, runs init, then finds the new brain's id by path in the companion config and
 * makes it active. Both creating commands end by asking for a skills update.
 */
#include "mnemora/engine.h"

#include <atomic>

#include "companion/config.h"
#include "update/hosts.h"
#include "companion/skills.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace quillery::mnemora {
namespace {

using nlohmann::ordered_json;

// Kept as a plain millisecond count so the value fits std::atomic; both limits start at the
// EngineTimeouts defaults until set_engine_timeouts replaces them.
std::atomic<std::chrono::milliseconds::rep> g_quick_ms{EngineTimeouts{}.quick.count()};
std::atomic<std::chrono::milliseconds::rep> g_work_ms{EngineTimeouts{}.work.count()};

constexpr std::string_view kTimedOut = "mnemora did not finish within the time limit";

// One engine run: the chosen executable first, input closed, both outputs captured.
Result<platform::ProcessOutput> run_engine(std::vector<std::string> args,
                                           const std::atomic<std::chrono::milliseconds::rep>& limit) {
  // The executable is prepended here so callers pass only the command's own arguments; args is
  // taken by value for this insert.
  args.insert(args.begin(), companion::get_companion_cli_path());
  platform::ProcessOptions opts;
  // The limit is read once per run, so a change made while a run is going applies only to the next
  // run.
  opts.timeout = std::chrono::milliseconds(limit.load());
  return platform::run_process(args, opts);
}

// A page-supplied path is passed as one argument; one that begins with "-" would be read
// by the engine as an option instead of a path, so it is refused before anything starts.
Result<void> check_path_argument(const std::string& path) {
  // Only a leading dash is refused; paths with spaces or a leading "~" pass unchanged as one
  // argument.
  if (path.starts_with("-")) return fail("Invalid brain path: " + path);
  return {};
}

}  // namespace

void to_json(ordered_json& j, const DoctorCheck& c) { j = ordered_json{{"status", c.status}, {"message", c.message}}; }

// cli_version becomes JSON null when absent, so the key is present in every status.
void to_json(ordered_json& j, const MnemoraStatus& s) {
  j = ordered_json{{"config_exists", s.config_exists},
                   {"cli_available", s.cli_available},
                   {"cli_version", s.cli_version ? ordered_json(*s.cli_version) : ordered_json(nullptr)},
                   {"config_path", s.config_path},
                   {"doctor", s.doctor}};
}

void set_engine_timeouts(EngineTimeouts timeouts) {
  g_quick_ms = timeouts.quick.count();
  g_work_ms = timeouts.work.count();
}

std::optional<std::string> probe_cli_version() {
  // Uses the quick limit; a run that cannot start or does not succeed gives nullopt, while a
  // successful run with no output gives an empty string.
  auto run = run_engine({"--version"}, g_quick_ms);
  if (!run || !run->success()) return std::nullopt;
  // Only standard output is read. Invalid bytes become U+FFFD before decoding to code points, so
  // the scan below walks whole characters and Unicode white space such as a no-break space also
  // splits words. Example: "mnemora 1.4.2\n" has end moved back past the newline, start walked
  // back to the space, giving "1.4.2".
  std::vector<char32_t> text = platform::decode_utf8(platform::lossy_utf8(run->stdout_bytes));
  // The last white-space-separated word (empty when the output is only white space).
  auto end = text.end();
  while (end != text.begin() && platform::is_whitespace(*(end - 1))) --end;
  auto start = end;
  while (start != text.begin() && !platform::is_whitespace(*(start - 1))) --start;
  std::string word;
  for (auto it = start; it != end; ++it) platform::append_utf8(word, *it);
  return word;
}

std::vector<DoctorCheck> parse_doctor_checks(std::string_view output) {
  std::vector<DoctorCheck> checks;
  // Parsed without exceptions: anything that is not exactly one JSON value, trailing text
  // included, is discarded and yields an empty list instead of throwing.
  ordered_json doc = ordered_json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return checks;
  auto it = doc.find("checks");
  if (it == doc.end() || !it->is_array()) return checks;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    auto status = item.find("status");
    auto label = item.find("label");
    // Items lacking a string status or a string label are skipped one by one, so one bad item does
    // not drop the rest; extra keys such as "hint" are ignored, and the label becomes the message.
    if (status == item.end() || label == item.end() || !status->is_string() || !label->is_string()) continue;
    checks.push_back({status->get<std::string>(), label->get<std::string>()});
  }
  return checks;
}

Result<MnemoraStatus> get_mnemora_status() {
  MnemoraStatus st;
  st.cli_version = probe_cli_version();
  // Availability follows from the probe succeeding, even when the version word it found is empty.
  st.cli_available = st.cli_version.has_value();
  if (st.cli_available) {
    // Doctor runs only after a successful probe; its failure, timeout or unparsable output leaves
    // doctor empty instead of failing the whole status.
    auto run = run_engine({"doctor", "--json"}, g_quick_ms);
    if (run && run->success()) st.doctor = parse_doctor_checks(platform::lossy_utf8(run->stdout_bytes));
  }
  // Config facts are gathered whether or not the engine ran, so this function never returns an
  // error.
  st.config_exists = companion::has_companion_config();
  st.config_path = platform::lossy_utf8(companion::get_companion_config_path());
  return st;
}

Result<settings::Vault> init_brain(const std::string& path, const std::string& name) {
  // The probe comes before the path check, so a missing engine is reported even for a path that
  // would be refused.
  if (!probe_cli_version())
    return fail("mnemora CLI is not installed. Install it from https://" + update::hosts().companion_host);
  if (auto ok = check_path_argument(path); !ok) return fail(ok.error());

  // The display name is not given to the engine; it only goes into the returned Vault.
  auto run = run_engine({"init", path, "--json"}, g_work_ms);
  if (!run) return fail("Failed to run mnemora: " + run.error());
  // Checked before success so a run ended by the time limit reports the fixed message instead of
  // whatever it wrote to standard error.
  if (run->timed_out) return fail("mnemora init failed: " + std::string(kTimedOut));
  // Standard error is trimmed and standard output ignored: "disk full\n\n" gives "mnemora init
  // failed: disk full".
  if (!run->success())
    return fail("mnemora init failed: " + std::string(platform::trim(platform::lossy_utf8(run->stderr_bytes))));

  // The engine itself writes the config during init; an absent or unreadable file both end here.
  auto config = companion::read_companion_config();
  if (!config) return fail("mnemora config not found after init");
  const std::string* id = nullptr;
  // A brain matches when its stored path, as written or with the tilde expanded, equals the given
  // path, so "~/My Brain" matches HOME + "/My Brain"; the first match in the map's iteration order
  // wins.
  for (const auto& [brain_id, entry] : config->brains) {
    if (entry.path == path || companion::expand_tilde(entry.path) == path) {
      id = &brain_id;
      break;
    }
  }
  if (!id) return fail("Brain not found in config after mnemora init");
  // If the brain cannot be made active the call fails, though the engine has already created it.
  if (auto active = companion::set_active_brain(*id); !active) return fail(active.error());
  // Reached only after every check passed; each earlier return skips the skills update.
  companion::request_skills_update();
  return settings::Vault{*id, name, path};
}

Result<std::string> run_mnemora_section_init(const std::string& section_type, const std::string& brain_path) {
  // Exact, case-sensitive match, so "Journal" is refused before anything starts.
  if (section_type != "journal" && section_type != "rolodex") return fail("Invalid section type: " + section_type);
  if (auto ok = check_path_argument(brain_path); !ok) return fail(ok.error());

  // The path follows --brain-path as its own argument, unchanged, so a leading "~" is left for the
  // engine.
  auto run = run_engine({section_type, "init", "--brain-path", brain_path}, g_work_ms);
  if (!run) return fail("Failed to run mnemora: " + run.error());
  if (run->timed_out) return fail("mnemora " + section_type + " init failed: " + std::string(kTimedOut));
  if (!run->success())
    return fail("mnemora " + section_type + " init failed: " + platform::lossy_utf8(run->stderr_bytes));
  companion::request_skills_update();
  // The engine's standard output becomes the success message.
  return platform::lossy_utf8(run->stdout_bytes);
}

}  // namespace quillery::mnemora
