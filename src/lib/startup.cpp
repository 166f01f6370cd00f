#include "lib/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/http/test_host.h"
#include "lib/app_state.h"
#include "lib/commands.h"
#include "platform/dirs.h"
#include "platform/paths.h"

namespace quillery::lib {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

std::string active_vault_path() {
  auto home = platform::home_dir();
  return home ? platform::path::join(*home, "Documents/Notes") : "Documents/Notes";
}

std::string index_folder() {
  return platform::path::join(platform::path::join(platform::data_dir(), "quillery"), "search-index");
}

void prepare_application(host::App& app) {
  std::string notes = active_vault_path();
  (void)notes;
  auto state = std::make_shared<AppState>();
  state->pending_open = std::make_shared<PendingOpen>();
  app.manage(state);
  app.set_command_handler(dispatch_command);
  app.version = "2.4.0";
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
  auto status = host::http::run_test_host(app, options);
  if (!status) fatal("Failed to start the test host: " + status.error());
  std::fflush(stdout);
  std::_Exit(*status);
}

}  // namespace quillery::lib
