/*
 * Turns brain names into ids and records new vaults. A name becomes a slug, and the slug gets a
 * numeric suffix until no existing brain uses it. With a companion config, new brains are added to
 * its document under its lock; otherwise vaults go into the settings file.
 */
#include "mnemora/brains.h"

#include <cstdint>

#include "mnemora/skills.h"
#include "platform/unicode.h"
#include "settings/load.h"

namespace quillery::mnemora {

namespace yaml = platform::yaml;

// Lowercases the name, keeps ASCII letters and digits and non-ASCII alphanumerics, and turns every
// other code point into a dash. Only the outer dashes are trimmed, so "My Notes!" gives
// "my-notes", and a name with nothing kept gives an empty string.
std::string brain_slug(std::string_view name) {
  std::string out;
  for (char32_t cp : platform::decode_utf8(platform::to_lower_full(name))) {
    bool ascii_alnum = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    if (ascii_alnum || (cp >= 0x80 && platform::is_alphanumeric(cp)))
      platform::append_utf8(out, cp);
    else
      out += '-';
  }
  size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::string make_brain_id(std::string_view name, const std::function<bool(const std::string&)>& taken) {
  std::string candidate = brain_slug(name);
  if (candidate.empty()) candidate = "brain";
  if (!taken(candidate)) return candidate;
  std::string attempt;
  // Appends -2, -3 and so on until taken refuses, so a taken "notes" gives "notes-2".
  for (std::uint32_t n = 2; n != 0; ++n) {
    attempt = candidate + "-" + std::to_string(n);
    if (!taken(attempt)) break;
  }
  return attempt;
}

std::string make_brain_id(std::string_view name, const std::map<std::string, BrainEntry>& brains) {
  return make_brain_id(name, [&](const std::string& id) { return find_brain_entry(brains, id) != nullptr; });
}

settings::Vault make_vault_record(std::string name, std::string path) {
  std::string id;
  if (auto config = read_companion_config())
    id = make_brain_id(name, config->brains);
  else
    id = brain_slug(name);
  return settings::Vault{std::move(id), std::move(name), std::move(path)};
}

Result<std::string> add_brain_with_new_id(std::string_view name, const std::string& path) {
  // Held across the read, the choice of id and the write, so other holders of this lock cannot
  // change the brains in between.
  auto lock = lock_companion_config();
  auto doc = read_companion_document_unlocked();
  if (!doc) return fail(doc.error());
  auto brains = brains_mapping_of(*doc);
  if (!brains) return fail(brains.error());
  const yaml::Node& taken = **brains;
  std::string id = make_brain_id(name, [&](const std::string& candidate) { return taken.find(candidate) != nullptr; });
  if (auto added = add_brain_to_document(*doc, id, path); !added) return fail(added.error());
  if (auto written = write_companion_document_unlocked(**doc); !written) return fail(written.error());
  return id;
}

Result<std::string> register_vault(const settings::Vault& vault) {
  // In this branch vault.id is ignored and a fresh id is made from the name; otherwise the vault
  // is appended to settings as given.
  if (has_companion_config()) {
    auto id = add_brain_with_new_id(vault.name, vault.path);
    if (!id) return id;
    request_skills_update();
    return id;
  }
  auto saved = settings::modify_settings([&](settings::Settings& s) { s.vaults.push_back(vault); });
  if (!saved) return fail(saved.error());
  return vault.id;
}

}  // namespace quillery::mnemora
