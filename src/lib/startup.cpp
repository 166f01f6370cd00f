#include "lib/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include "companion/config.h"
#include "host/http/test_host.h"
#include "host/permissions.h"
#include "host/plugins/plugins.h"
#include "lib/config.h"
#include "lib/desktop.h"
#include "lib/menu.h"
#include "lib/updater_plugin.h"
#include "platform/text.h"
#include "search/active_search.h"
#include "settings/load.h"
#include "lib/app_state.h"
#include "lib/commands.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace quillery::lib {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

constexpr size_t kConfigThreadStack = 8 * 1024 * 1024;

}  // namespace

std::string active_vault_path() { return settings::active_vault_path(); }

namespace {

// The per-user cache folder: $XDG_CACHE_HOME when absolute, else ~/.cache, "." when there
// is no home folder.
std::string cache_dir() {
  const char* x = std::getenv("XDG_CACHE_HOME");
  if (x && *x == '/') return std::string(x);
  auto home = platform::home_dir();
  return home ? *home + "/.cache" : std::string(".");
}

// Where earlier versions kept the index: in the data folder, which backups carry.
std::string old_index_folder() {
  return platform::path::join(platform::path::join(platform::data_dir(), "quillery"), "search-index");
}

}  // namespace

std::string index_folder() {
  return platform::path::join(platform::path::join(cache_dir(), "quillery"), "search-index");
}

namespace {

void forget_gone_brains(search::ActiveSearch& search) {
  std::vector<std::string> folders;
  for (const auto& v : settings::load_settings().vaults) folders.push_back(v.path);
  search.forget_others(folders);
}

}  // namespace

void follow_active_brain(host::App& app) {
  auto& search = app.state<AppState>().search;
  if (!search) return;
  // Never waits for the index: it opens on the search's own worker.
  search->follow(active_vault_path());
  forget_gone_brains(*search);
}

AppConfig build_context_on_own_thread() {
  // The configuration is built on a thread of its own with a large stack; start-up waits.
  struct Job {
    AppConfig config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "build-context");
        static_cast<Job*>(p)->config = build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + platform::os_error_text(rc));
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

AppConfig prepare_application(host::App& app) {
  // A peer that hangs up (a page, a download server) must fail that write, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  // Writes of a run that was killed leave their temporaries beside the two settings files;
  // nothing else removes them there.
  platform::remove_stale_temporaries_of(settings::get_settings_path());
  platform::remove_stale_temporaries_of(companion::get_companion_config_path());
  std::string notes = active_vault_path();
  std::string index = index_folder();
  search::move_index_folder(old_index_folder(), index);
  // The index opens on a worker of its own: the window does not wait for it, and an index
  // that cannot be opened leaves search unavailable, saying why, rather than stopping here.
  auto search = search::ActiveSearch::start(index, notes);
  if (!search) fatal(search.error());
  forget_gone_brains(**search);
  auto pending = std::make_shared<PendingOpen>();

  // The configuration carries the plugins' settings; the plugins read theirs from it.
  AppConfig config = build_context_on_own_thread();
  const host::json& plugin_settings = config.plugins;
  host::plugins::register_plugins(app, plugin_settings);
  register_updater_plugin(app, plugin_settings.contains("updater") ? plugin_settings["updater"] : host::json::object());
  app.manage(std::make_shared<AppState>(AppState{*search, pending}));
  app.set_command_handler(dispatch_command);
  app.version = config.version;
  app.menu_event = [&app](const std::string& id) { handle_menu_event(app, id); };
  install_desktop_handlers(app);
  return config;
}

void run_test_host(int argc, char** argv) {
  host::http::TestHostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (a == "--bind" && i + 1 < argc) {
      options.bind_address = argv[++i];
    } else {
      fatal("usage: quillery-test-host [--port N]");
    }
  }
  host::App app;
  prepare_application(app);
  options.on_listening = [&app](const std::string& origin) { host::install_permission_check(app, {origin}); };
  // The test host has no native menu; its control channel sends the same menu events.
  if (auto menu = setup_app_menu(app); !menu) fatal("Failed to setup app: " + menu.error());
  auto status = host::http::run_test_host(app, options);
  if (!status) fatal("Failed to start the test host: " + status.error());
  std::fflush(stdout);
  std::_Exit(*status);
}

}  // namespace quillery::lib
