#pragma once
// The self-update plugin's host side: `plugin:updater|check` and
// `plugin:updater|download_and_install`, run on the task pool since both use the network.
#include "host/app.h"

namespace quillery::lib {

void register_updater_plugin(host::App& app, const host::json& updater_settings);

}  // namespace quillery::lib
