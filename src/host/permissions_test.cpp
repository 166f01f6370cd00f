/*
 * Tests for the permission table and its check. The table must hold exactly the grant of window
 * "main". A table of keys, windows and origins must be allowed or refused as expected, with the
 * key named in every refusal. Glob matching is tested. The installed check must stop refused
 * plugin calls before the plugin while leaving application commands alone.
 */
#include "host/permissions.h"

#include <gtest/gtest.h>

namespace quillery::host {
namespace {

TEST(Permissions, ListHoldsExactlyTheGrantOfTheMainWindow) {
  const auto& list = resolved_permissions();
  // 101 is the sum of the commands listed for the 14 plugins in the table. Keys are unique, so
  // each key has one grant.
  EXPECT_EQ(list.size(), 101u);
  for (const auto& [key, grants] : list) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].window_pattern, "main") << key;
    EXPECT_TRUE(grants[0].local_origin_only) << key;
  }
}

TEST(Permissions, CheckTable) {
  struct Case {
    const char* key;
    const char* label;
    bool local;
    bool allowed;
  };
  // Each case is allowed only when the key, the "main" label and a local origin all hold together.
  // Changing any one of them is refused.
  const Case cases[] = {
      {"plugin:window|destroy", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:deep-link|get_current", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|message", "main", true, true},
      {"plugin:event|listen", "main", true, true},
      {"plugin:shell|open", "main", true, true},
      {"plugin:updater|download_and_install", "main", true, true},
      // Offered by the page's script interface, but not granted.
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|create", "main", true, false},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:shell|spawn", "main", true, false},
      {"plugin:shell|kill", "main", true, false},
      {"plugin:shell|stdin_write", "main", true, false},
      // Keys are matched exactly.
      {"plugin:Window|destroy", "main", true, false},
      {"plugin:window|destroy ", "main", true, false},
      {"window|destroy", "main", true, false},
      // Another window, or a page that is not ours.
      {"plugin:window|destroy", "settings", true, false},
      {"plugin:window|destroy", "main2", true, false},
      {"plugin:window|destroy", "", true, false},
      {"plugin:window|destroy", "main", false, false},
      {"plugin:shell|open", "main", false, false},
  };
  for (const auto& c : cases) {
    auto r = check_permission(resolved_permissions(), c.key, c.label, c.local);
    EXPECT_EQ(r.has_value(), c.allowed) << c.key << " on " << c.label << (c.local ? "" : " (remote)");
    if (!r) {
      // All three refusal texts start with the key, so every refusal must name it.
      EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
    }
  }
}

TEST(Permissions, GlobMatch) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mai"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("m*n", "main"));
  EXPECT_TRUE(glob_match("m?in", "main"));
  // '?' consumes exactly one character, and with no star there is no backtracking, so the mismatch
  // at the third character ends the match.
  EXPECT_FALSE(glob_match("m?in", "mian2"));
  EXPECT_TRUE(glob_match("*-*", "a-b-c"));
}

// The installed check sits in the route of every plugin call: a refused call never
// reaches the plugin, application commands need no entry.
TEST(Permissions, InstalledCheckGuardsPluginCalls) {
  App app;
  install_permission_check(app, {"quillery://app"});
  int reached = 0;
  app.register_plugin("window", [&](App&, const Call& call, const std::string&) {
    ++reached;
    call.ok(nullptr);
  });
  app.set_command_handler([](App&, const Call& call) {
    if (call.name() != "get_settings") return false;
    call.ok("settings");
    return true;
  });
  auto run = [&](const std::string& name, const std::string& label, const std::string& origin) {
    std::pair<bool, json> answer{false, nullptr};
    Call call(name, json::object(), [&](bool ok, const json& body) { answer = {ok, body}; });
    call.window_label = label;
    call.origin = origin;
    app.invoke(call);
    return answer;
  };
  // Only the first call reaches the plugin. The three refused calls leave `reached` at 1.
  // get_settings is handled by the command handler, so no permission entry is needed for it.
  EXPECT_TRUE(run("plugin:window|destroy", "main", "quillery://app").first);
  EXPECT_EQ(reached, 1);
  EXPECT_FALSE(run("plugin:window|set_title", "main", "quillery://app").first);
  EXPECT_FALSE(run("plugin:window|destroy", "other", "quillery://app").first);
  EXPECT_FALSE(run("plugin:window|destroy", "main", "https://example.invalid").first);
  EXPECT_EQ(reached, 1);
  EXPECT_TRUE(run("get_settings", "main", "quillery://app").first);
}

}  // namespace
}  // namespace quillery::host
