#include "search/index_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/watcher.h"

namespace quillery::search {

namespace {

constexpr std::chrono::milliseconds kDebounce{500};
// How soon a stopped watcher's thread notices; its index is left alone at once.
constexpr std::chrono::milliseconds kStopPoll{100};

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
  if (!state.writer.delete_path(platform::lossy_utf8(note_path))) return;
  // A note that cannot be read any more (removed meanwhile, not UTF-8) still loses its
  // old document now rather than at some later commit.
  if (exists) (void)index_note_file(state.writer, note_path, brain_root);
  (void)state.writer.commit();
}

}  // namespace

struct IndexWatcher::Control {
  std::shared_ptr<SearchState> state;
  std::atomic<bool> stop{false};  // set under the index's writer lock
};

namespace {

void handle_batches(platform::Debouncer& debouncer, const std::string& brain_root,
                    const std::shared_ptr<SearchState>& state, const IndexWatcher::Control* control) {
  for (;;) {
    if (control && control->stop) return;
    auto batch = debouncer.receive(control ? kStopPoll : std::chrono::milliseconds::max());
    if (!batch) {
      if (debouncer.closed()) return;
      continue;
    }
    if (!*batch) {
      std::cerr << "Watch error: " << batch->error() << std::endl;
      continue;
    }
    for (const auto& ev : **batch) {
      if (ev.kind != platform::DebouncedEventKind::Final || !platform::path::has_md_extension(ev.path)) continue;
      bool exists = path_exists(ev.path);
      std::lock_guard lock(state->writer_mutex);
      if (control && control->stop) return;
      reindex_locked(*state, ev.path, brain_root, exists);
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

void reindex_note(SearchState& state, const std::string& note_path, const std::string& brain_root) {
  bool exists = path_exists(note_path);
  std::lock_guard lock(state.writer_mutex);
  reindex_locked(state, note_path, brain_root, exists);
}

void watch_notes_dir(const std::string& watch_dir, const std::string& brain_root,
                     const std::shared_ptr<SearchState>& state) {
  if (auto debouncer = start_watching(watch_dir)) handle_batches(*debouncer, brain_root, state, nullptr);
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

Result<std::unique_ptr<IndexWatcher>> start_index_watcher(std::shared_ptr<SearchState> state,
                                                          std::string watch_dir, std::string brain_root) {
  // The watch is in place before this returns, so no change made after start-up is missed
  // while the thread gets going. When it cannot be set up (reported), no thread is needed.
  auto debouncer = start_watching(watch_dir);
  if (!debouncer) return nullptr;
  auto control = std::make_shared<IndexWatcher::Control>();
  control->state = std::move(state);
  try {
    std::thread thread([debouncer = std::move(debouncer), root = std::move(brain_root), control] {
      handle_batches(*debouncer, root, control->state, control.get());
    });
    return std::make_unique<IndexWatcher>(std::move(control), std::move(thread));
  } catch (const std::system_error& e) {
    return fail(platform::os_error_text(e.code().value()));
  }
}

}  // namespace quillery::search
