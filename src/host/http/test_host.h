#pragma once
// The test host: the same App served over loopback HTTP instead of a window, so that the
// page can be driven in a real browser and the back end black-box.
#include <functional>
#include <string>

#include "host/app.h"

namespace quillery::host::http {

struct TestHostOptions {
  int port = 0;                            // 0 picks a free port
  std::string bind_address = "127.0.0.1";  // anything that is not loopback is refused
  // Called with the page's origin ("http://127.0.0.1:PORT") once bound, before any request.
  std::function<void(const std::string& origin)> on_listening;
};

// Serves until the page destroys the window (app.exit). Prints "ready PORT TOKEN" on
// standard output once listening. Returns the exit status; a failure to start is an error.
Result<int> run_test_host(App& app, const TestHostOptions& options);

// True for 127.0.0.0/8 and ::1 written as an address.
bool is_loopback_address(const std::string& address);

}  // namespace quillery::host::http
