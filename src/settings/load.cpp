/*
 * Reads settings.json under the settings lock and, whenever the companion configuration can be
 * read, replaces its vault list and active vault with the configuration's brains. Before that,
 * vaults whose folder is no brain yet are added to the configuration and, once all are added,
 * cleared from settings.json, so the move happens once and a failed addition leaves the rest for
 * the next load.
 */
#include "settings/load.h"

#include <cstdio>
#include <set>

#include "companion/brains.h"
#include "companion/config.h"
#include "companion/skills.h"
#include "platform/dirs.h"
#include "platform/paths.h"

namespace quillery::settings {

namespace {

// One whole line on standard error per call, so that lines of other threads do not mix in.
void diagnostic(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void migrate_vaults(Settings& r) {
  // Brain paths are tilde-expanded to compare with vault paths; ~/y matches a vault at the home
  // folder's y.
  std::set<std::string> folders;
  if (auto config = companion::read_companion_config())
    for (const auto& [id, entry] : config->brains) folders.insert(companion::expand_tilde(entry.path));

  std::vector<Vault> to_move;
  for (const Vault& v : r.vaults)
    if (!folders.contains(v.path)) to_move.push_back(v);
  if (to_move.empty()) return;

  std::string names;
  for (const Vault& v : to_move) names += (names.empty() ? "" : ", ") + v.name;
  diagnostic("[quillery] Migrating " + std::to_string(to_move.size()) +
             " vault(s) from settings.json to mnemora config: " + names);

  for (const Vault& v : to_move) {
    // Choosing the id and adding happen under one hold of the companion lock, so the ids
    // of the moved vaults differ from each other and from every brain already there.
    if (auto added = companion::add_brain_with_new_id(v.name, v.path); !added) {
      // Returning before the clear keeps every vault in settings.json; next load, the ones already
      // added are brains and only the rest move.
      diagnostic("[quillery] Migration error: " + added.error());
      return;
    }
  }
  r.vaults.clear();
  r.active_vault.reset();
  static_cast<void>(save_settings(r));
  diagnostic("[quillery] Migration complete \u2014 vaults removed from settings.json");
  companion::request_skills_update();
}

}  // namespace

Settings load_settings() {
  auto lock = lock_settings();
  Settings r = read_settings_file();
  auto c0 = companion::read_companion_config();
  // Without a readable configuration the file's own vaults and active vault are returned and
  // nothing moves.
  if (!c0) return r;
  if (!r.vaults.empty()) migrate_vaults(r);
  // Read again because migration changed the configuration; if that read fails, the copy from
  // before is used.
  auto c = companion::read_companion_config();
  const companion::MnemoraConfig& config = c ? *c : *c0;
  r.vaults.clear();
  for (const auto& [id, entry] : config.brains)
    r.vaults.push_back(Vault{id, entry.name.value_or(id), companion::expand_tilde(entry.path)});
  r.active_vault = config.activeBrain;
  return r;
}

Result<void> modify_settings(const std::function<void(Settings&)>& change) {
  auto lock = lock_settings();
  // The lock is re-entrant, so load_settings takes it again without blocking and no writer comes
  // between load and save.
  Settings s = load_settings();
  change(s);
  return save_settings(s);
}

std::string active_vault_path() {
  Settings s = load_settings();
  const Vault* chosen = nullptr;
  if (s.active_vault)
    for (const Vault& v : s.vaults)
      if (v.id == *s.active_vault) {
        chosen = &v;
        break;
      }
  if (!chosen && !s.vaults.empty()) chosen = &s.vaults.front();
  if (chosen) return chosen->path;
  if (auto home = platform::home_dir()) return platform::path::join(*home, "Documents/Notes");
  return "Documents/Notes";
}

}  // namespace quillery::settings
