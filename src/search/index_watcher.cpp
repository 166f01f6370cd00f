#include "search/index_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/watcher.h"

namespace quillery::search {

namespace {

constexpr std::chrono::milliseconds kDebounce{500};
// How soon a stopped watcher's thread notices; its index is left alone at once.
constexpr std::chrono::milliseconds kStopPoll{100};
// How often a notes folder that went away is looked for.
constexpr std::chrono::milliseconds kReturnPoll{250};

bool path_exists(const std::string& p) {
  auto fd = platform::open_any_length(p, O_PATH);
  if (!fd) return false;
  ::close(*fd);
  return true;
}

// Creates the debouncer and the recursive watch; reports a failure on standard error.
std::unique_ptr<platform::Debouncer> start_watching(const std::string& watch_dir) {
  auto debouncer = platform::Debouncer::create(kDebounce);
  if (!debouncer) {
    std::cerr << "Failed to create debouncer: " << debouncer.error() << std::endl;
    return nullptr;
  }
  if (auto r = (*debouncer)->watch_recursive(watch_dir); !r) {
    std::cerr << "Failed to watch directory " << quoted_path(watch_dir) << ": " << r.error() << std::endl;
    return nullptr;
  }
  return std::move(*debouncer);
}

void reindex_locked(SearchState& state, const std::string& note_path, const std::string& brain_root,
                    bool exists) {
  if (auto r = state.writer.delete_path(platform::lossy_utf8(note_path)); !r) {
    state.writer.rollback();
    note_write_error(state, r.error());
    return;
  }
  // A note that cannot be read any more (removed meanwhile, not UTF-8) still loses its
  // old document now rather than at some later commit.
  if (exists) {
    auto added = index_note_file(state.writer, note_path, brain_root);
    if (!added && is_damage_error(added.error())) note_write_error(state, added.error());
  }
  if (auto r = state.writer.commit(); !r) note_write_error(state, r.error());
}

// A folder path below the root that the start-up walk would enter: no component hidden.
bool walked_folder(const std::string& p, const std::string& root) {
  auto rest = platform::path::strip_prefix(p, root);
  if (!rest || rest->empty()) return false;
  for (auto c : platform::path::components(*rest))
    if (c.front() == '.') return false;
  return true;
}

void update_locked(SearchState& state, const std::string& folder, const std::string& root) {
  auto r = folder == root ? update_search_index(state.writer, root) : update_index_below(state.writer, folder, root);
  if (!r) note_write_error(state, r.error());
}

}  // namespace

struct IndexWatcher::Control {
  std::shared_ptr<SearchState> state;
  std::atomic<bool> stop{false};  // set under the index's writer lock
};

namespace {

// Runs `apply` under the writer's lock unless the watcher was told to stop; false then.
template <class F>
bool with_writer(SearchState& state, const IndexWatcher::Control* control, F apply) {
  std::lock_guard lock(state.writer_mutex);
  if (control && control->stop) return false;
  apply();
  return true;
}

// Waits for the watched folder to be back and watches it again; null once told to stop.
std::unique_ptr<platform::Debouncer> watch_again(const std::string& watch_dir, const IndexWatcher::Control& control) {
  while (!control.stop) {
    std::this_thread::sleep_for(kReturnPoll);
    if (!platform::is_dir(watch_dir)) continue;
    auto debouncer = platform::Debouncer::create(kDebounce);
    if (debouncer && (*debouncer)->watch_recursive(watch_dir)) return std::move(*debouncer);
  }
  return nullptr;
}

void handle_batches(std::unique_ptr<platform::Debouncer> debouncer, const std::string& watch_dir,
                    const std::string& brain_root, const std::shared_ptr<SearchState>& state,
                    const IndexWatcher::Control* control) {
  if (!debouncer) {
    // The notes folder is not there yet (a drive not yet mounted, a sync client that makes
    // it late): once it is, its notes are indexed and watched.
    debouncer = watch_again(watch_dir, *control);
    if (!debouncer || !with_writer(*state, control, [&] { update_locked(*state, watch_dir, brain_root); })) return;
  }
  for (;;) {
    if (control && control->stop) return;
    auto batch = debouncer->receive(control ? kStopPoll : std::chrono::milliseconds::max());
    if (!batch) {
      if (!debouncer->closed()) continue;
      // The notes folder went away (an unmounted drive, a checkout that replaced it). Its
      // index stays as it was; once the folder is back, it is brought up to date with it.
      if (!control) return;
      debouncer = watch_again(watch_dir, *control);
      if (!debouncer || !with_writer(*state, control, [&] { update_locked(*state, watch_dir, brain_root); })) return;
      continue;
    }
    if (!*batch) {
      std::cerr << "Watch error: " << batch->error() << std::endl;
      // Events were lost (the queue overflowed): only a compare of every note finds them.
      if (!with_writer(*state, control, [&] { update_locked(*state, watch_dir, brain_root); })) return;
      continue;
    }
    for (const auto& ev : **batch) {
      if (ev.kind != platform::DebouncedEventKind::Final) continue;
      const bool note = is_note_name(platform::path::file_name(ev.path));
      const bool exists = path_exists(ev.path);
      // A folder that appeared, went or took another name: the notes below it are not
      // reported one by one. (For any other path there is nothing below it to change.)
      const bool folder = walked_folder(ev.path, brain_root) && (!exists || platform::is_dir(ev.path));
      if (!note && !folder) continue;
      bool applied = with_writer(*state, control, [&] {
        if (note) reindex_locked(*state, ev.path, brain_root, exists);
        if (folder) update_locked(*state, ev.path, brain_root);
      });
      if (!applied) return;
    }
  }
}

}  // namespace

std::string quoted_path(std::string_view p) {
  std::string out = "\"";
  std::string_view rest = p;
  while (!rest.empty()) {
    // Longest valid UTF-8 prefix goes through as text; each bad byte shows as \xNN.
    size_t ok = 0;
    while (ok < rest.size()) {
      size_t len = platform::utf8_char_at(rest, ok).len;
      if (len == 0) break;
      ok += len;
    }
    for (char ch : rest.substr(0, ok)) {
      unsigned char c = static_cast<unsigned char>(ch);
      switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
          } else {
            out += ch;
          }
      }
    }
    rest.remove_prefix(ok);
    if (!rest.empty()) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(rest[0]));
      out += buf;
      rest.remove_prefix(1);
    }
  }
  return out + "\"";
}

void note_write_error(SearchState& state, const std::string& error) {
  if (error == kCancelled) return;
  if (is_damage_error(error))
    state.damaged = true;
  else
    state.cannot_update(error);
}

void reindex_note(SearchState& state, const std::string& note_path, const std::string& brain_root) {
  bool exists = path_exists(note_path);
  std::lock_guard lock(state.writer_mutex);
  reindex_locked(state, note_path, brain_root, exists);
}

void watch_notes_dir(const std::string& watch_dir, const std::string& brain_root,
                     const std::shared_ptr<SearchState>& state) {
  if (auto debouncer = start_watching(watch_dir)) handle_batches(std::move(debouncer), watch_dir, brain_root, state, nullptr);
}

IndexWatcher::IndexWatcher(std::shared_ptr<Control> control, std::thread thread)
    : control_(std::move(control)), thread_(std::move(thread)) {}

IndexWatcher::~IndexWatcher() {
  request_stop();
  if (thread_.joinable()) thread_.join();
}

void IndexWatcher::request_stop() {
  std::lock_guard lock(control_->state->writer_mutex);
  control_->stop = true;
}

std::unique_ptr<platform::Debouncer> watch_folder(const std::string& watch_dir) { return start_watching(watch_dir); }

Result<std::unique_ptr<IndexWatcher>> start_index_watcher(std::shared_ptr<SearchState> state,
                                                          std::string watch_dir, std::string brain_root) {
  // The watch is in place before this returns, so no change made after start-up is missed
  // while the thread gets going.
  auto debouncer = start_watching(watch_dir);
  return start_index_watcher(std::move(state), std::move(debouncer), std::move(watch_dir), std::move(brain_root));
}

Result<std::unique_ptr<IndexWatcher>> start_index_watcher(std::shared_ptr<SearchState> state,
                                                          std::unique_ptr<platform::Debouncer> debouncer,
                                                          std::string watch_dir, std::string brain_root) {
  // When the watch of a folder that is there could not be set up (reported), no thread is
  // needed; a folder that is not there yet is waited for.
  if (!debouncer && platform::is_dir(watch_dir)) return nullptr;
  auto control = std::make_shared<IndexWatcher::Control>();
  control->state = std::move(state);
  try {
    std::thread thread([debouncer = std::move(debouncer), dir = std::move(watch_dir), root = std::move(brain_root),
                        control]() mutable {
      handle_batches(std::move(debouncer), dir, root, control->state, control.get());
    });
    return std::make_unique<IndexWatcher>(std::move(control), std::move(thread));
  } catch (const std::system_error& e) {
    return fail(platform::os_error_text(e.code().value()));
  }
}

}  // namespace quillery::search
