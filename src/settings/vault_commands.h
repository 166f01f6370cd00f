#pragma once
// The vault (brain) commands of the page: check the active brain, count a brain's contents,
// remove a brain, make one active, register an existing or picked folder, create a new
// brain folder, and propose a default folder for one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "settings/settings.h"

namespace quillery::settings {

struct VaultValidation {
  bool has_vaults = false;
  bool active_vault_valid = false;
  std::optional<std::string> invalid_vault_id;
  std::optional<std::string> invalid_vault_path;
  std::optional<std::string> invalid_vault_name;
  bool operator==(const VaultValidation&) const = default;
};

struct VaultStats {
  std::string vault_id;
  std::uint32_t section_count = 0;
  std::uint32_t note_count = 0;
  std::optional<std::string> last_modified;
  bool operator==(const VaultStats&) const = default;
};

void to_json(Json& j, const VaultValidation& v);
void to_json(Json& j, const VaultStats& s);

// The system folder picker as the host shows it: blocks until the user has chosen a folder
// (its path) or cancelled (nullopt). Called before any lock is taken.
using FolderPicker = std::function<std::optional<std::string>()>;

// "just now", "{n} min{s} ago", "... hour", "... day", "... week".
std::string format_relative_age(std::uint64_t seconds);

// The record a new folder becomes. With a readable config.yml the id is new among its brains;
// otherwise it is the bare slug, unchecked.
Vault make_vault_record(std::string name, std::string path);

// Registers the vault: with config.yml, under a fresh id there (and asks for a skills
// update); otherwise appended to settings.json as it is. Answers the id the brain is known
// by afterwards, which callers put into the record they answer.
Result<std::string> register_vault(const Vault& vault);

// A brain is a folder, anywhere the user picked it, or none yet; a file in its place is refused
// ("Not a directory (os error 20)"), never replaced or made into a folder.
Result<void> not_a_file(const std::string& path);

Result<VaultValidation> validate_active_vault();
Result<VaultStats> get_vault_stats(const std::string& vault_id);
Result<void> remove_vault(const std::string& vault_id);
Result<void> set_active_vault(const std::string& vault_id);
Result<Vault> add_existing_vault(const std::string& path);
Result<std::optional<Vault>> add_vault(const FolderPicker& pick_folder);
Result<Vault> create_vault(const std::string& path, const std::string& name);
Result<std::string> get_default_vault_path(const std::string& name);

}  // namespace quillery::settings
