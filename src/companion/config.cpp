#include "companion/config.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::companion {

namespace yaml = platform::yaml;

namespace {

std::mutex& companion_mutex() {
  static std::mutex m;
  return m;
}

// A field that holds text: a scalar as written (numbers and booleans as their characters).
// nullopt inside the result for null; an error for a collection.
Result<std::optional<std::string>> text_field(const yaml::Node& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (v.is_scalar()) return std::optional<std::string>(v.text());
  return fail("not text");
}

std::optional<BrainEntry> brain_entry(const yaml::Node& v) {
  if (!v.is_mapping()) return std::nullopt;
  BrainEntry e;
  bool has_path = false;
  for (const yaml::Entry& kv : v.entries()) {
    if (!kv.key.is_scalar()) return std::nullopt;
    const std::string& key = kv.key.text();
    if (key == "path" || key == "name" || key == "description") {
      auto t = text_field(kv.value);
      if (!t) return std::nullopt;
      if (key == "path") {
        if (!*t) return std::nullopt;
        e.path = **t;
        has_path = true;
      } else {
        (key == "name" ? e.name : e.description) = *t;
      }
    } else {
      e.extra.emplace(key, kv.value);
    }
  }
  if (!has_path) return std::nullopt;
  return e;
}

}  // namespace

std::string get_companion_config_path() {
  const char* env = std::getenv("MNEMORA_HOME");
  std::string home;
  if (env && platform::is_valid_utf8(env)) {
    home = env;
  } else if (auto h = platform::home_dir()) {
    home = platform::path::join(*h, ".mnemora");
  } else {
    home = ".mnemora";
  }
  return platform::path::join(home, "config.yml");
}

bool has_companion_config() { return platform::exists(get_companion_config_path()); }

std::unique_lock<std::mutex> lock_companion_config() { return std::unique_lock<std::mutex>(companion_mutex()); }

std::optional<MnemoraConfig> parse_companion_config(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc) return std::nullopt;
  MnemoraConfig config;
  if (!*doc) return config;  // no content at all
  const yaml::Node& root = **doc;
  // An empty document ("---") is an empty configuration; a spelled-out null is not.
  if (root.is_null()) return root.text().empty() ? std::optional(config) : std::nullopt;
  if (!root.is_mapping()) return std::nullopt;
  for (const yaml::Entry& kv : root.entries()) {
    // A key that is no text ("~:", "null:", a collection) is none of ours, like any other
    // key of the companion's own: it hides nothing.
    if (!kv.key.is_scalar()) continue;
    const std::string& key = kv.key.text();
    if (key == "brains") {
      if (kv.value.is_null()) continue;
      if (!kv.value.is_mapping()) return std::nullopt;
      for (const yaml::Entry& b : kv.value.entries()) {
        if (!b.key.is_scalar()) return std::nullopt;
        auto entry = brain_entry(b.value);
        if (!entry) return std::nullopt;
        config.brains.insert_or_assign(b.key.text(), std::move(*entry));
      }
    } else if (key == "activeBrain") {
      auto t = text_field(kv.value);
      if (!t) return std::nullopt;
      config.activeBrain = *t;
    } else {
      config.extra.emplace(key, kv.value);
    }
  }
  return config;
}

namespace {

// An engine that rewrites the file in place (truncates it, then writes) shows it empty or
// cut for a moment, and a cut text may still parse, with brains missing. So a file written a
// moment ago counts only once two reads a pause apart agree, it parses, and it is not shorter
// than the text read before; until then, for a bounded time, it is read again. A file that
// nobody wrote lately counts as it is.
constexpr auto kJustWritten = std::chrono::milliseconds(100);
constexpr auto kPause = std::chrono::milliseconds(10);
constexpr auto kSettleLimit = std::chrono::milliseconds(500);

bool written_lately(const struct stat& st) {
  auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return mtime > std::chrono::system_clock::now() - kJustWritten;
}

bool same_text(const platform::RegularFile& a, const platform::RegularFile& b) {
  return a.content == b.content && a.status.st_size == b.status.st_size &&
         a.status.st_mtim.tv_sec == b.status.st_mtim.tv_sec && a.status.st_mtim.tv_nsec == b.status.st_mtim.tv_nsec;
}

bool parses(const std::string& text) { return platform::is_valid_utf8(text) && yaml::parse(text).has_value(); }

// The size of the text this process took last, guarded by the companion lock like every read.
struct LastTaken {
  std::string path;
  std::size_t size = 0;
};
LastTaken& last_taken() {
  static LastTaken last;
  return last;
}

// The file's text once it holds still; the read error's text when it cannot be read.
Result<std::string> read_settled_text(const std::string& path) {
  auto file = platform::read_regular_file(path);
  if (!file) return fail(file.error());
  LastTaken& last = last_taken();
  const std::size_t before = last.path == path ? last.size : 0;
  const auto give_up = std::chrono::steady_clock::now() + kSettleLimit;
  std::optional<platform::RegularFile> previous;
  while (written_lately(file->status) && std::chrono::steady_clock::now() < give_up) {
    if (previous && same_text(*previous, *file) && parses(file->content) && file->content.size() >= before) break;
    std::this_thread::sleep_for(kPause);
    auto again = platform::read_regular_file(path);
    if (!again) return fail(again.error());
    previous = std::move(*file);
    file = std::move(again);
  }
  if (!platform::is_valid_utf8(file->content)) return fail(std::string(platform::kInvalidUtf8));
  last = {path, file->content.size()};
  return std::move(file->content);
}

}  // namespace

std::optional<MnemoraConfig> load_companion_config_unlocked() {
  std::string path = get_companion_config_path();
  if (!platform::exists(path)) return std::nullopt;
  auto text = read_settled_text(path);
  if (!text) return std::nullopt;
  return parse_companion_config(*text);
}

std::optional<MnemoraConfig> read_companion_config() {
  auto lock = lock_companion_config();
  return load_companion_config_unlocked();
}

const BrainEntry* find_brain_entry(const std::map<std::string, BrainEntry>& brains, std::string_view id) {
  auto it = brains.find(std::string(id));
  return it == brains.end() ? nullptr : &it->second;
}

namespace {

// Tries before an edit gives up on a file that another program keeps rewriting.
constexpr int kEditAttempts = 100;

}  // namespace

Result<void> edit_companion_document_unlocked(const DocumentChange& change) {
  const std::string path = get_companion_config_path();
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    if (!platform::exists(path)) return fail(std::string(kConfigNotFound));
    auto text = read_settled_text(path);
    if (!text) return fail(text.error());
    auto doc = yaml::parse(*text);
    if (!doc) return fail(std::string(kConfigNotFound));
    auto wanted = change(*doc, *text);
    if (!wanted) return fail(wanted.error());
    if (!*wanted) return {};
    if (!*doc) return fail(std::string(kConfigNotFound));
    auto rendered = yaml::emit(**doc);
    if (!rendered) return fail(rendered.error());
    auto written = platform::replace_file(path, *rendered, {.sweep_folder = true, .only_if_content = *text});
    if (written) {
      last_taken() = {path, rendered->size()};
      return {};
    }
    if (written.error().step != platform::AtomicWriteStep::changed) return fail(std::move(written.error().text));
  }
  return fail("Mnemora config kept changing while it was being edited; try again");
}

Result<yaml::Node*> brains_mapping_of(std::optional<yaml::Node>& document) {
  // An empty file or empty document holds no brains yet; it becomes a mapping.
  if (!document || (document->is_null() && document->text().empty())) document = yaml::Node::mapping();
  if (!document->is_mapping()) return fail("Mnemora config cannot hold brains: its top level is not a mapping");
  yaml::Node* brains = document->find("brains");
  if (!brains) return &document->set("brains", yaml::Node::mapping());
  if (brains->is_null()) {
    *brains = yaml::Node::mapping();
  } else if (!brains->is_mapping()) {
    return fail("Mnemora config cannot hold brains: `brains` is not a mapping");
  }
  return brains;
}

Result<void> add_brain_to_document(std::optional<yaml::Node>& document, const std::string& id,
                                   const std::string& path) {
  auto brains = brains_mapping_of(document);
  if (!brains) return fail(brains.error());
  if ((*brains)->find(id)) return fail("Brain '" + id + "' already exists in mnemora config");
  (*brains)->set(id, yaml::Node::mapping({yaml::Entry{yaml::Node::string("path"), yaml::Node::string(path)}}));
  if (!document->find("activeBrain")) document->set("activeBrain", yaml::Node::string(id));
  return {};
}

Result<void> add_brain_to_companion_config(const std::string& id, const std::string& path) {
  auto lock = lock_companion_config();
  return edit_companion_document_unlocked([&](std::optional<yaml::Node>& doc, std::string_view) -> Result<bool> {
    if (auto added = add_brain_to_document(doc, id, path); !added) return fail(added.error());
    return true;
  });
}

Result<void> set_active_brain(const std::string& id) {
  auto lock = lock_companion_config();
  if (!load_companion_config_unlocked()) return fail(std::string(kConfigNotFound));
  return edit_companion_document_unlocked([&](std::optional<yaml::Node>& doc, std::string_view text) -> Result<bool> {
    auto config = parse_companion_config(text);
    if (!config) return fail(std::string(kConfigNotFound));
    if (!find_brain_entry(config->brains, id)) return fail("Brain '" + id + "' not found in mnemora config");
    // The typed view found the brain, so the document is a mapping.
    if (!doc || !doc->is_mapping()) return fail(std::string(kConfigNotFound));
    doc->set("activeBrain", yaml::Node::string(id));
    return true;
  });
}

std::string expand_tilde(std::string_view path) {
  if (path != "~" && !path.starts_with("~/")) return std::string(path);
  auto home = platform::home_dir();
  if (!home) return std::string(path);
  return platform::lossy_utf8(*home) + std::string(path.substr(1));
}

}  // namespace quillery::companion
