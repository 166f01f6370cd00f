#pragma once
// Brain ids and the registration of a folder as a brain: into the companion configuration
// when config.yml exists, otherwise into the application's own settings.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mnemora/config.h"
#include "platform/result.h"
#include "settings/settings.h"

namespace quillery::mnemora {

// The name lower-cased by the full Unicode rules, every character that is not alphanumeric
// (ASCII letters and digits, Alphabetic, Nd/Nl/No) replaced by its own "-", and the "-" at
// both ends removed. May be empty.
std::string brain_slug(std::string_view name);

// A new id from the name that `taken` refuses: the slug ("brain" when empty), else the slug
// followed by "-2", "-3", ...
std::string make_brain_id(std::string_view name, const std::function<bool(const std::string&)>& taken);
std::string make_brain_id(std::string_view name, const std::map<std::string, BrainEntry>& brains);

// The record a new folder becomes. With a readable config.yml the id is new among its brains;
// otherwise it is the bare slug, unchecked.
settings::Vault make_vault_record(std::string name, std::string path);

// Chooses an id new to config.yml and adds the brain under it, both under one hold of the
// companion lock, so that two registrations at once never pick the same id. The taken ids
// are read from the document itself, so an entry that the typed view rejects is never
// replaced. Answers the id.
Result<std::string> add_brain_with_new_id(std::string_view name, const std::string& path);

// Registers the vault: with config.yml, under a fresh id there (and asks for a skills
// update); otherwise appended to settings.json as it is. Answers the id the brain is known
// by afterwards, which callers put into the record they answer.
Result<std::string> register_vault(const settings::Vault& vault);

}  // namespace quillery::mnemora
