/*
 * Runs background tasks on a thread pool that grows on demand, and routes named events from native
 * code to the registered sinks. An event sent before the page listens for it is held, and only its
 * latest payload is kept until the page starts listening. Invoke routes "plugin:<name>|<command>"
 * calls to registered plugin handlers after an optional permission check, and hands other calls to
 * the general command handler. The pool is created on the first spawn and reset in App's
 * destructor, which joins all of its workers.
 */
#include "host/app.h"

#include <cxxabi.h>

#include <optional>
#include <utility>

namespace quillery::host {

// __cxa_demangle returns a malloc'd buffer, or null on failure; the mangled name is the fallback,
// and free is safe on null.
std::string demangled_type_name(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name) ? name : t.name();
  std::free(name);
  return out;
}

// Workers are swapped out and joined with the lock released, because a worker needs the mutex to
// see stopping_ and to drain the queue. The loop repeats because a task that is still running may
// spawn and add a new worker.
TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  // A task may spawn another while we wait: join until no worker is left.
  while (!workers_.empty()) {
    auto workers = std::exchange(workers_, {});
    lock.unlock();
    for (auto& w : workers) w.join();
    lock.lock();
  }
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A thread is added only when the queued tasks outnumber the idle workers. For example, with 1
  // idle worker and the queue now at 1 task, the idle one takes it; with 0 idle workers a new
  // thread starts, up to max_workers_.
  if (idle_ < queue_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { worker(); });
  cv_.notify_one();
}

void TaskPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_ counts the workers blocked in wait; spawn compares it with the queue length to decide
    // whether to start a thread.
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Stopping ends a worker only once the queue is empty.
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // The task runs without the lock, so it may call spawn and other tasks can proceed in
    // parallel.
    task();
    lock.lock();
  }
}

App::App() = default;

// Resetting in the body joins all tasks before any other member is destroyed, so running tasks can
// still use the App.
App::~App() { pool_.reset(); }

std::string App::bridge_script(std::string_view bridge_js) const {
  // The text may stand inside a <script> element: no "</script>" may come out of a value.
  std::string info;
  for (char c : page_info.dump(-1, ' ', false, json::error_handler_t::replace)) {
    if (c == '<')
      info += "\\u003c";
    else
      info += c;
  }
  return std::string(bridge_js) + "(" + info + ");\n";
}

bool App::is_valid_event_name(const std::string& event) {
  if (event.empty()) return false;
  for (unsigned char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> App::emit(const std::string& event, const json& payload) {
  if (!is_valid_event_name(event))
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names");
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(events_mutex_);
    // The sinks are copied and called outside the lock, so a sink may emit or add sinks without
    // deadlocking.
    sinks = sinks_;
  }
  for (auto& s : sinks) s(event, payload);
  return {};
}

void App::add_event_sink(EventSink sink) {
  std::lock_guard lock(events_mutex_);
  sinks_.push_back(std::move(sink));
}

Result<void> App::emit_when_listened(const std::string& event, const json& payload) {
  if (!is_valid_event_name(event))
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names");
  {
    std::lock_guard lock(events_mutex_);
    if (listened_.count(event) == 0) {
      // Only the latest payload is kept for each unheard event; an earlier one is overwritten.
      held_[event] = payload;
      return {};
    }
  }
  return emit(event, payload);
}

void App::set_page_listening(const std::string& event, bool listening) {
  std::optional<json> held;
  {
    std::lock_guard lock(events_mutex_);
    if (listening) {
      listened_.insert(event);
      // Taking the held payload under the lock hands it out once; it is emitted after the lock is
      // released, because emit takes the same mutex.
      if (auto it = held_.find(event); it != held_.end()) {
        held = std::move(it->second);
        held_.erase(it);
      }
    } else {
      auto it = listened_.find(event);
      if (it != listened_.end()) listened_.erase(it);
    }
  }
  // The page's handler is in place before it asks to listen, so it hears this.
  if (held) (void)emit(event, *held);
}

void App::clear_page_listening() {
  std::lock_guard lock(events_mutex_);
  listened_.clear();
}

bool App::page_listens(const std::string& event) const {
  std::lock_guard lock(events_mutex_);
  return listened_.count(event) > 0;
}

void App::spawn(std::function<void()> task) {
  // call_once creates the pool on the first spawn, even when several threads spawn at the same
  // moment.
  std::call_once(pool_once_, [this] { pool_ = std::make_unique<TaskPool>(); });
  pool_->spawn(std::move(task));
}

void App::post_main(std::function<void()> fn) {
  // Without a poster, fn runs at once on the caller's thread.
  if (main_poster_) {
    main_poster_(std::move(fn));
  } else {
    fn();
  }
}

void App::register_plugin(const std::string& name, PluginHandler handler) { plugins_[name] = std::move(handler); }

void App::invoke(const Call& call) {
  const std::string& name = call.name();
  constexpr std::string_view kPrefix = "plugin:";
  if (name.rfind(kPrefix, 0) == 0) {
    // The plugin name runs up to the first '|' after the prefix, and the rest is the command:
    // "plugin:fs|read" gives plugin "fs" and command "read". A missing '|' or an unknown plugin
    // falls through to "not found", without trying the general command handler.
    auto bar = name.find('|', kPrefix.size());
    if (bar != std::string::npos) {
      std::string plugin = name.substr(kPrefix.size(), bar - kPrefix.size());
      std::string command = name.substr(bar + 1);
      auto it = plugins_.find(plugin);
      if (it != plugins_.end()) {
        if (plugin_check_) {
          // A refusal answers the call with the checker's error, and the plugin never runs.
          if (auto allowed = plugin_check_(call, plugin, command); !allowed) {
            call.err(allowed.error());
            return;
          }
        }
        it->second(*this, call, command);
        return;
      }
    }
  } else if (command_handler_ && command_handler_(*this, call)) {
    return;
  }
  call.err("Command " + name + " not found");
}

}  // namespace quillery::host
