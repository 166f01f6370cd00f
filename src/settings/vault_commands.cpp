/*
 * Carries out the vault commands over two stores: settings.json, through load_settings and
 * modify_settings, and the companion config, through the companion functions. Whenever a companion
 * config is found, the companion functions handle registration, removal and activation, and each
 * such change asks for a skills update. Validation and statistics read only the loaded settings,
 * and the statistics also walk the vault folder on disk. New records pass through
 * make_and_register, which builds a record, registers it and keeps the id that the registration
 * answered.
 */
#include "settings/vault_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "companion/brains.h"
#include "companion/config.h"
#include "companion/skills.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "settings/load.h"

namespace quillery::settings {

void to_json(Json& j, const VaultValidation& v) {
  // Empty optionals become JSON null, so all five keys appear in every reply.
  auto opt = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  j = Json{{"has_vaults", v.has_vaults},
           {"active_vault_valid", v.active_vault_valid},
           {"invalid_vault_id", opt(v.invalid_vault_id)},
           {"invalid_vault_path", opt(v.invalid_vault_path)},
           {"invalid_vault_name", opt(v.invalid_vault_name)}};
}

void to_json(Json& j, const VaultStats& s) {
  j = Json{{"vault_id", s.vault_id},
           {"section_count", s.section_count},
           {"note_count", s.note_count},
           {"last_modified", s.last_modified ? Json(*s.last_modified) : Json(nullptr)}};
}

// Each unit is whole-number division, rounded down, and the unit takes an s from 2 on. For
// example, 119 gives 119/60 = 1, "1 min ago", and 7200 gives 7200/3600 = 2, "2 hours ago". Weeks
// have no larger unit, so 60480000 gives "100 weeks ago".
std::string format_relative_age(std::uint64_t s) {
  auto phrase = [](std::uint64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n >= 2 ? "s" : "") + " ago";
  };
  if (s < 60) return "just now";
  if (s < 3600) return phrase(s / 60, "min");
  if (s < 86400) return phrase(s / 3600, "hour");
  if (s < 604800) return phrase(s / 86400, "day");
  return phrase(s / 604800, "week");
}

// Looks at one vault only: the active one if its id is listed, otherwise the first. With no
// vaults, both flags stay false and the three names stay empty.
Result<VaultValidation> validate_active_vault() {
  Settings s = load_settings();
  VaultValidation out;
  if (s.vaults.empty()) return out;
  out.has_vaults = true;
  const Vault* examined = &s.vaults.front();
  if (s.active_vault) {
    auto it = std::find_if(s.vaults.begin(), s.vaults.end(), [&](const Vault& v) { return v.id == *s.active_vault; });
    if (it != s.vaults.end()) examined = &*it;
  }
  // Only existence is checked, so a path that names a plain file also counts as valid.
  if (platform::exists(examined->path)) {
    out.active_vault_valid = true;
    return out;
  }
  // The reply names the vault that was examined, which is the first one when the active id matched
  // nothing.
  out.invalid_vault_id = examined->id;
  out.invalid_vault_path = examined->path;
  out.invalid_vault_name = examined->name;
  return out;
}

namespace {

// Counts the sections (the visible folders directly in `root`, as the sections list shows them)
// and the "md" files at any depth below it, and finds the newest note time. Linked folders are
// not entered; names that begin with "." are left out.
void walk_brain(const std::string& root, VaultStats& stats, std::optional<std::chrono::system_clock::time_point>& newest) {
  platform::WalkRules rules;
  // Hidden folders are not descended into, and the check below also keeps them from counting as
  // sections.
  rules.skip_folder = [](std::string_view name) { return name.front() == '.'; };
  rules.links = platform::WalkRules::Links::never;
  (void)platform::walk_tree(root, rules, [&](const platform::WalkEntry& e) {
    using Kind = platform::WalkEntry::Kind;
    if (e.name.front() == '.') return;
    if (e.kind == Kind::folder) {
      // A folder inside a section is part of that section, not one of its own.
      if (e.relative.empty()) ++stats.section_count;
      return;
    }
    // The comparison is case-sensitive, so readme.MD is not a note and its time is ignored.
    if (platform::path::extension(e.name) != std::optional<std::string>("md")) return;
    // Counted before the stat below, so a note whose stat fails still counts but cannot set the
    // newest time.
    ++stats.note_count;
    struct stat own;
    // A stat record that the walk entry already carries is used as it is. Otherwise the entry is
    // stat'ed relative to its folder descriptor with links followed, so a link to a note takes its
    // target's time.
    const struct stat* target = e.target;
    if (!target) {
      if (::fstatat(e.dir_fd, e.name.c_str(), &own, 0) != 0) return;
      target = &own;
    }
    auto t = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(target->st_mtim.tv_sec) + std::chrono::nanoseconds(target->st_mtim.tv_nsec)));
    if (!newest || t > *newest) newest = t;
  });
}

}  // namespace

// An unknown id fails. A listed vault whose folder is gone answers zero counts and no
// last_modified rather than an error.
Result<VaultStats> get_vault_stats(const std::string& vault_id) {
  Settings s = load_settings();
  auto it = std::find_if(s.vaults.begin(), s.vaults.end(), [&](const Vault& v) { return v.id == vault_id; });
  if (it == s.vaults.end()) return fail("Vault not found");
  VaultStats stats;
  stats.vault_id = vault_id;
  if (!platform::exists(it->path)) return stats;
  std::optional<std::chrono::system_clock::time_point> newest;
  walk_brain(it->path, stats, newest);
  if (newest) {
    auto now = std::chrono::system_clock::now();
    // A newest time ahead of the clock gives age 0, which shows as "just now".
    std::uint64_t age =
        now > *newest ? std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - *newest).count()) : 0;
    stats.last_modified = format_relative_age(age);
  }
  return stats;
}

// With a companion config, the brain is removed there and settings.json is not touched.
Result<void> remove_vault(const std::string& vault_id) {
  if (companion::has_companion_config()) {
    if (auto removed = companion::remove_brain_from_companion_config(vault_id); !removed) return removed;
    companion::request_skills_update();
    return {};
  }
  return modify_settings([&](Settings& s) {
    // Removes every record with this id, duplicates included; an unknown id removes nothing and
    // leaves the active id as it was.
    std::erase_if(s.vaults, [&](const Vault& v) { return v.id == vault_id; });
    if (s.active_vault == vault_id) {
      if (s.vaults.empty())
        s.active_vault.reset();
      else
        s.active_vault = s.vaults.front().id;
    }
  });
}

Result<void> set_active_vault(const std::string& vault_id) {
  // Only a config that reads takes this branch. The settings.json branch stores any id unchecked.
  if (companion::read_companion_config()) {
    if (auto set = companion::set_active_brain(vault_id); !set) return set;
    companion::request_skills_update();
    return {};
  }
  return modify_settings([&](Settings& s) { s.active_vault = vault_id; });
}

Vault make_vault_record(std::string name, std::string path) {
  std::string id;
  if (auto config = companion::read_companion_config())
    id = companion::make_brain_id(name, config->brains);
  else
    id = companion::brain_slug(name);
  return Vault{std::move(id), std::move(name), std::move(path)};
}

Result<std::string> register_vault(const Vault& vault) {
  if (companion::has_companion_config()) {
    // The record's own id is not used here: the companion picks a fresh id from the name, and that
    // id is answered.
    auto id = companion::add_brain_with_new_id(vault.name, vault.path);
    if (!id) return id;
    companion::request_skills_update();
    return id;
  }
  // Appended as it is, with no check for a repeated id.
  auto saved = modify_settings([&](Settings& s) { s.vaults.push_back(vault); });
  if (!saved) return fail(saved.error());
  return vault.id;
}

namespace {

// Makes the record and registers it; the record answers the id the brain really got.
Result<Vault> make_and_register(std::string name, std::string path) {
  Vault record = make_vault_record(std::move(name), std::move(path));
  auto id = register_vault(record);
  if (!id) return fail(id.error());
  // In the companion branch this can differ from the id made above, for instance when the typed
  // view of the config could not be read.
  record.id = std::move(*id);
  return record;
}

std::string display_name_of(const std::string& path) {
  std::string name = platform::path::file_name(path);
  // An empty last component, as for "/", or one that is not valid UTF-8, falls back to "notes".
  return !name.empty() && platform::is_valid_utf8(name) ? name : "notes";
}

}  // namespace

Result<void> not_a_file(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to a folder passes. A missing path or any other stat failure
  // also passes; only an existing non-folder is refused.
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return fail(platform::os_error_text(ENOTDIR));
  return {};
}

Result<Vault> add_existing_vault(const std::string& path) {
  if (auto folder = not_a_file(path); !folder) return fail(folder.error());
  // The folder is neither created nor made active here.
  return make_and_register(display_name_of(path), path);
}

Result<std::optional<Vault>> add_vault(const FolderPicker& pick_folder) {
  std::optional<std::string> chosen = pick_folder ? pick_folder() : std::nullopt;
  // A cancel, or a null picker, is a success that holds no vault, and nothing is written.
  if (!chosen) return std::optional<Vault>();
  auto record = add_existing_vault(platform::lossy_utf8(*chosen));
  if (!record) return fail(record.error());
  return std::optional<Vault>(std::move(*record));
}

Result<Vault> create_vault(const std::string& path, const std::string& name) {
  if (!platform::exists(path)) {
    if (auto made = platform::create_dirs(path); !made) return fail("Failed to create directory: " + made.error());
  } else if (auto folder = not_a_file(path); !folder) {
    return fail("Failed to create directory: " + folder.error());
  }
  auto record = make_and_register(name, path);
  // If registration fails, a folder created above stays in place.
  if (!record) return record;
  // Making it active is a convenience; the brain is registered either way.
  if (companion::has_companion_config()) {
    static_cast<void>(companion::set_active_brain(record->id));
  } else {
    static_cast<void>(modify_settings([&](Settings& s) { s.active_vault = record->id; }));
  }
  return record;
}

Result<std::string> get_default_vault_path(const std::string& name) {
  auto home = platform::home_dir();
  if (!home) return fail("Cannot find home directory");
  // Joins Documents/brains under the home folder, then the name, and creates nothing. As the tests
  // show, an absolute name replaces the whole prefix.
  return platform::lossy_utf8(platform::path::join(platform::path::join(*home, "Documents/brains"), name));
}

}  // namespace quillery::settings
