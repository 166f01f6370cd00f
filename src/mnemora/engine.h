#pragma once
// The companion engine's commands: its status and health checks, creating a brain, and
// setting up a typed section. The engine is a separate program, started directly.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "settings/settings.h"

namespace quillery::mnemora {

struct DoctorCheck {
  std::string status;
  std::string message;
  bool operator==(const DoctorCheck&) const = default;
};

struct MnemoraStatus {
  bool config_exists = false;
  bool cli_available = false;
  std::optional<std::string> cli_version;
  std::string config_path;
  std::vector<DoctorCheck> doctor;
};

void to_json(nlohmann::ordered_json& j, const DoctorCheck& c);
void to_json(nlohmann::ordered_json& j, const MnemoraStatus& s);

// The engine's version ("--version", last word of its output); nothing when it cannot be
// started, fails or does not finish in time.
std::optional<std::string> probe_cli_version();

// The usable items of the `checks` array in "doctor --json" output; empty when the output
// is not exactly one JSON value holding such an array.
std::vector<DoctorCheck> parse_doctor_checks(std::string_view output);

Result<MnemoraStatus> get_mnemora_status();
Result<settings::Vault> init_brain(const std::string& path, const std::string& name);
Result<std::string> run_mnemora_section_init(const std::string& section_type, const std::string& brain_path);

// Time allowed to one engine run. The quick questions (version, doctor) are asked on the
// main thread and get less than the creating commands. Tests replace both.
struct EngineTimeouts {
  std::chrono::milliseconds quick{std::chrono::seconds(30)};
  std::chrono::milliseconds work{std::chrono::seconds(120)};
};
void set_engine_timeouts(EngineTimeouts timeouts);

}  // namespace quillery::mnemora
