#pragma once
// The companion's configuration file, config.yml in its home folder: where it lies, the typed
// read-only view of it, the one lock under which this process reads and edits it, and the
// generic edits that keep everything they do not touch (key order, unknown keys, tags).
//
// The companion engine reads and writes the same file from another process; edits replace
// the file atomically so that neither side ever sees it half written.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/yaml.h"

namespace quillery::companion {

struct BrainEntry {
  std::string path;  // may begin with "~" (see expand_tilde)
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::map<std::string, platform::yaml::Node> extra;  // other keys, never written back from here
};

struct MnemoraConfig {
  std::map<std::string, BrainEntry> brains;  // ascending byte order of the id
  std::optional<std::string> activeBrain;
  std::map<std::string, platform::yaml::Node> extra;
};

inline constexpr std::string_view kConfigNotFound = "Mnemora config not found";

// $MNEMORA_HOME/config.yml (when set and UTF-8), else ~/.mnemora/config.yml, else
// .mnemora/config.yml.
std::string get_companion_config_path();
// Something exists at that path (links followed; a folder counts).
bool has_companion_config();

// The process-wide lock over every read and edit of config.yml. Not re-entrant. Lock order:
// the settings lock first, this one second; never take the settings lock while holding it.
std::unique_lock<std::mutex> lock_companion_config();

// The typed view, or nothing when the file is missing or cannot be read as a configuration.
std::optional<MnemoraConfig> read_companion_config();  // takes the lock
std::optional<MnemoraConfig> load_companion_config_unlocked();  // caller holds the lock
// The typed view of a file's text (the rules of the two readers above).
std::optional<MnemoraConfig> parse_companion_config(std::string_view text);

const BrainEntry* find_brain_entry(const std::map<std::string, BrainEntry>& brains, std::string_view id);

// --- generic edits (caller holds the lock) ---
// One change of the whole file as a document: `change` gets the document and the text it
// was read from, changes the document, and answers whether to write it. The file is read
// afresh for it, and replaced only while it still holds that text; when another program
// wrote it in between, the change is made again on the newest file, so no outside change is
// lost. Fails with "Mnemora config not found" when the file is missing or not valid YAML
// (one document at most), with the read error's text when it cannot be read, with the
// change's own error, or with the write's. An empty file (or only comments) is nullopt.
// Stale temporaries of the file's earlier writers are removed with every write.
using DocumentChange =
    std::function<Result<bool>(std::optional<platform::yaml::Node>& document, std::string_view text)>;
Result<void> edit_companion_document_unlocked(const DocumentChange& change);
// The `brains` mapping of a document, made when the document is empty or has no `brains`
// (or an empty value there); an error text when the document cannot hold brains.
Result<platform::yaml::Node*> brains_mapping_of(std::optional<platform::yaml::Node>& document);
// Adds `id` with only `path` to `brains` and sets `activeBrain` when the root has none.
// Refuses an id that is already there: an add never replaces a brain.
Result<void> add_brain_to_document(std::optional<platform::yaml::Node>& document, const std::string& id,
                                   const std::string& path);

// --- edits that take the lock ---
Result<void> add_brain_to_companion_config(const std::string& id, const std::string& path);
// Fails with "Mnemora config not found" or "Brain '{}' not found in mnemora config".
Result<void> set_active_brain(const std::string& id);

// "~" and "~/..." expanded to the home folder (non-UTF-8 bytes of it replaced); anything else
// unchanged.
std::string expand_tilde(std::string_view path);

}  // namespace quillery::companion
