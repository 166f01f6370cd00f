/*
 * Registers the updater plugin, which accepts only check and download_and_install and fails any
 * other command at once. Both run on the task pool against the settings parsed at registration and
 * the app's version, and a thrown exception becomes an error answer.
 */
#include "lib/updater_plugin.h"

#include "host/plugins/plugins.h"
#include "update/updater.h"

namespace quillery::lib {

void register_updater_plugin(host::App& app, const host::json& updater_settings) {
  auto config = std::make_shared<update::UpdaterConfig>(update::updater_config_from_json(updater_settings));
  app.register_plugin("updater", [config](host::App& a, const host::Call& call, const std::string& command) {
    if (command != "check" && command != "download_and_install") {
      call.err(host::plugins::not_available("updater", command));
      return;
    }
    // The task captures the call by value, so it can answer after the handler has returned.
    a.spawn([&a, config, call, command] {
      Result<host::json> r;
      try {
        r = command == "check" ? update::updater_check(*config, a.version)
                               : update::updater_download_and_install(*config, a.version);
      } catch (const std::exception& e) {
        r = fail(e.what());
      }
      if (r) {
        call.ok(*r);
      } else {
        call.err(r.error());
      }
    });
  });
}

}  // namespace quillery::lib
