/*
 * Turns display names into brain ids and edits config.yml to add or remove a brain. brain_slug
 * lowers and filters the name, and make_brain_id appends a counter until `taken` refuses the
 * candidate. Both edits hold the companion lock, then pass a callback to
 * edit_companion_document_unlocked. That function may run the callback again on each retry, so the
 * callback recomputes everything from the document it receives.
 */
#include "companion/brains.h"

#include <cstdint>

#include "platform/unicode.h"

namespace quillery::companion {

namespace yaml = platform::yaml;

std::string brain_slug(std::string_view name) {
  std::string out;
  // The whole name is lowered before decoding, so context-dependent lowering such as final sigma
  // applies. Each code point then becomes itself or one '-', and runs are never merged.
  for (char32_t cp : platform::decode_utf8(platform::to_lower_full(name))) {
    bool ascii_alnum = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    // ASCII passes only the range test, so '_' and tab become '-'; only non-ASCII code points
    // consult the Unicode table.
    if (ascii_alnum || (cp >= 0x80 && platform::is_alphanumeric(cp)))
      platform::append_utf8(out, cp);
    else
      out += '-';
  }
  size_t first = out.find_first_not_of('-');
  // An empty name, or one made only of dashes, gives an empty slug, and callers supply the
  // fallback.
  if (first == std::string::npos) return {};
  size_t last = out.find_last_not_of('-');
  // For example, "--a--b--" keeps index 2 through 5, giving "a--b"; inner runs of dashes stay.
  return out.substr(first, last - first + 1);
}

std::string make_brain_id(std::string_view name, const std::function<bool(const std::string&)>& taken) {
  std::string candidate = brain_slug(name);
  if (candidate.empty()) candidate = "brain";
  if (!taken(candidate)) return candidate;
  std::string attempt;
  // The loop ends at the first free candidate, and n != 0 bounds it to the 32-bit range.
  for (std::uint32_t n = 2; n != 0; ++n) {
    // For example, with "work" and "work-2" taken, the name "Work" gets "work-3".
    attempt = candidate + "-" + std::to_string(n);
    if (!taken(attempt)) break;
  }
  return attempt;
}

std::string make_brain_id(std::string_view name, const std::map<std::string, BrainEntry>& brains) {
  // find_brain_entry is an exact key lookup, so a taken "Work" does not block "work".
  return make_brain_id(name, [&](const std::string& id) { return find_brain_entry(brains, id) != nullptr; });
}

Result<std::string> add_brain_with_new_id(std::string_view name, const std::string& path) {
  auto lock = lock_companion_config();
  std::string id;
  // The id is chosen against the brains of the file as it is written, however often that is.
  auto edited = edit_companion_document_unlocked([&](std::optional<yaml::Node>& doc, std::string_view) -> Result<bool> {
    // This call can turn an empty document into a mapping holding an empty brains entry, which is
    // why `taken` is read only after it.
    auto brains = brains_mapping_of(doc);
    if (!brains) return fail(brains.error());
    const yaml::Node& taken = **brains;
    id = make_brain_id(name, [&](const std::string& candidate) { return taken.find(candidate) != nullptr; });
    // When the document has no activeBrain key, add_brain_to_document also makes the new brain
    // active.
    if (auto added = add_brain_to_document(doc, id, path); !added) return fail(added.error());
    return true;
  });
  if (!edited) return fail(edited.error());
  // `id` holds the value from the last run of the callback, which is the one that was written.
  return id;
}

namespace {

// Removes `key` the way the companion's own writer does: the last entry moves into its place.
void swap_remove(yaml::Node& mapping, std::string_view key) {
  // Only scalar keys are compared, and a missing key changes nothing. For example, removing "a"
  // from a, b, c leaves c, b.
  auto& entries = mapping.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key.is_scalar() && entries[i].key.text() == key) {
      if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
      entries.pop_back();
      return;
    }
  }
}

}  // namespace

Result<void> remove_brain_from_companion_config(const std::string& id) {
  auto lock = lock_companion_config();
  // A missing, unreadable or unparsable config makes removal succeed without doing anything.
  if (!load_companion_config_unlocked()) return {};
  return edit_companion_document_unlocked([&](std::optional<yaml::Node>& doc, std::string_view text) -> Result<bool> {
    auto config = parse_companion_config(text);
    // Returning false tells the edit loop to write nothing and report success.
    if (!config || !doc || !doc->is_mapping()) return false;
    bool was_active = config->activeBrain == id;
    std::optional<std::string> next_active;
    // config->brains is a std::map, so the "first other" brain is the smallest other id in byte
    // order, not the first one in the file.
    if (was_active)
      for (const auto& [other, entry] : config->brains)
        if (other != id) {
          next_active = other;
          break;
        }
    yaml::Node& root = *doc;
    // A `brains` value that is not a mapping is left as it is, but the active brain is still
    // reassigned below.
    if (yaml::Node* brains = root.find("brains"); brains && brains->is_mapping()) swap_remove(*brains, id);
    if (was_active) {
      if (next_active)
        root.set("activeBrain", yaml::Node::string(*next_active));
      else
        swap_remove(root, "activeBrain");
    }
    return true;
  });
}

}  // namespace quillery::companion
