#pragma once
// Recursive folder watcher over inotify with a per-path debouncer.
//
// Every change below the watched folders (create, write, attribute change, delete, move
// in or out) is reported by path once that path has been quiet for the debounce time.
// Folders that appear later are watched as they appear; a file created inside a new
// folder before its watch was in place is still reported. Paths are the watched folder
// joined with the names found below it, so they compare as text with paths built the
// same way.
//
// Pull-based: the owning thread calls receive(); no threads of its own.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quillery::platform {

enum class DebouncedEventKind {
  Final,       // the path has been quiet for the debounce time
  Continuing,  // changes on the path still go on after the debounce time
};

struct DebouncedEvent {
  std::string path;
  DebouncedEventKind kind;
};

// One delivery: a list of events, or one watcher error (e.g. the kernel queue overflowed).
using DebouncedBatch = Result<std::vector<DebouncedEvent>>;

// Opens a path of any length: paths longer than the kernel's PATH_MAX are resolved one
// component at a time with openat. Returns the descriptor (O_CLOEXEC added) or the
// system error text.
Result<int> open_any_length(const std::string& path, int flags);

class Debouncer {
 public:
  static Result<std::unique_ptr<Debouncer>> create(std::chrono::milliseconds timeout);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Watches `dir` and every folder below it (symbolic links followed, each real folder
  // once, so link cycles end). Fails when `dir` itself cannot be watched.
  Result<void> watch_recursive(const std::string& dir);

  // Waits up to `max_wait` for the next batch. nullopt on time-out, or at once when
  // closed().
  std::optional<DebouncedBatch> receive(
      std::chrono::milliseconds max_wait = std::chrono::milliseconds::max());

  // True once nothing is watched any more (every watched root deleted or moved away)
  // and nothing is left to deliver.
  bool closed() const;

 private:
  struct Impl;
  explicit Debouncer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillery::platform
