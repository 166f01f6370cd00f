#pragma once
// Brain ids, and the edits of config.yml that add or remove a brain.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "companion/config.h"
#include "platform/result.h"

namespace quillery::companion {

// The name lower-cased by the full Unicode rules, every character that is not alphanumeric
// (ASCII letters and digits, Alphabetic, Nd/Nl/No) replaced by its own "-", and the "-" at
// both ends removed. May be empty.
std::string brain_slug(std::string_view name);

// A new id from the name that `taken` refuses: the slug ("brain" when empty), else the slug
// followed by "-2", "-3", ...
std::string make_brain_id(std::string_view name, const std::function<bool(const std::string&)>& taken);
std::string make_brain_id(std::string_view name, const std::map<std::string, BrainEntry>& brains);

// Chooses an id new to config.yml and adds the brain under it, both under one hold of the
// companion lock, so that two registrations at once never pick the same id. The taken ids
// are read from the document itself, so an entry that the typed view rejects is never
// replaced. Answers the id.
Result<std::string> add_brain_with_new_id(std::string_view name, const std::string& path);

// Removes the brain from config.yml the way the companion's own writer does (the last entry
// moves into its place); when it was the active brain, the first other brain becomes active,
// or `activeBrain` goes when none is left. A file that does not read as a configuration is
// left alone.
Result<void> remove_brain_from_companion_config(const std::string& id);

}  // namespace quillery::companion
