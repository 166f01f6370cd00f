/*
 * Tests the vault commands against real files. Each test makes a TempEnv, so HOME, XDG_DATA_HOME
 * and MNEMORA_HOME point into a fresh folder. It then writes settings.json through write_settings
 * and, where the companion branch is wanted, config.yml, since whether that file exists decides
 * which branch each command takes. Most checks are tables that stream the case name into the
 * failure message, and the config cases compare whole file texts.
 */
#include "settings/vault_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "settings/load.h"
#include "testing/temp_env.h"

namespace quillery::settings {
namespace {

using testing::TempEnv;
namespace fs = std::filesystem;

// Replaces the whole settings file; a null active leaves active_vault unset.
void write_settings(const TempEnv& env, const std::vector<Vault>& vaults, const char* active = nullptr) {
  Settings s;
  s.vaults = vaults;
  if (active) s.active_vault = active;
  TempEnv::write(env.settings_path(), render_settings_file(s));
}

// Sets access and modification time alike; the result of utime is not checked.
void set_mtime(const std::string& path, time_t when) {
  struct utimbuf t{when, when};
  utime(path.c_str(), &t);
}

TEST(FormatRelativeAge, Table) {
  // Each boundary appears on both sides: 59 and 60, 3599 and 3600, 604799 and 604800. The pair 119
  // and 120 shows the rounding down and the first plural.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "just now"},          {59, "just now"},         {60, "1 min ago"},      {119, "1 min ago"},
      {120, "2 mins ago"},      {3599, "59 mins ago"},    {3600, "1 hour ago"},   {86399, "23 hours ago"},
      {86400, "1 day ago"},     {604799, "6 days ago"},   {604800, "1 week ago"}, {1209600, "2 weeks ago"},
      {60480000, "100 weeks ago"},
  };
  for (auto [s, text] : cases) EXPECT_EQ(format_relative_age(s), text) << s;
}

// One TempEnv serves every case, since write_settings replaces the file each time.
TEST(ValidateActiveVault, Table) {
  TempEnv env;
  std::string present = env.root + "/present";
  fs::create_directories(present);
  TempEnv::write(env.root + "/file", "x");
  struct Case {
    const char* name;
    std::vector<Vault> vaults;
    const char* active;
    VaultValidation expected;
  };
  // In the last case the active id "zzz" matches nothing, so the first vault is examined and its
  // missing path fills the three names.
  const std::vector<Case> cases = {
      {"no brains", {}, nullptr, {false, false, {}, {}, {}}},
      {"active present", {Vault{"m", "M", "/missing"}, Vault{"p", "P", present}}, "p", {true, true, {}, {}, {}}},
      {"a file counts", {Vault{"f", "F", env.root + "/file"}}, nullptr, {true, true, {}, {}, {}}},
      {"unknown active, first missing",
       {Vault{"m", "M", "/missing"}, Vault{"p", "P", present}},
       "zzz",
       {true, false, "m", "/missing", "M"}},
  };
  for (const auto& c : cases) {
    write_settings(env, c.vaults, c.active);
    EXPECT_EQ(validate_active_vault(), c.expected) << c.name;
  }
}

// Expected counts: A, B and link make 3 sections. x.md, y.md, z.md and alias.md make 4 notes,
// while .old.md, readme.MD, n.txt, the .git note and o.md behind the link are left out.
TEST(VaultStats, CountsSectionsAndNotes) {
  TempEnv env;
  std::string b = env.root + "/brain";
  for (const char* d : {"A", "B/C", ".git/objects"}) fs::create_directories(b + "/" + d);
  for (const char* f : {"A/x.md", "B/C/y.md", "z.md", "A/.old.md", "A/readme.MD", "A/n.txt", ".git/objects/q.md"})
    TempEnv::write(b + "/" + f, "n");
  // Only the folders directly in the brain are sections (A, B and the link, not B/C nor the
  // folder inside the link's target). A link to a folder is not walked into; a link to a note counts.
  fs::create_directories(env.root + "/outside/deep");
  TempEnv::write(env.root + "/outside/o.md", "o");
  fs::create_directory_symlink(env.root + "/outside", b + "/link");
  fs::create_symlink(b + "/z.md", b + "/A/alias.md");
  time_t now = time(nullptr);
  // The newest note is 7200 seconds old, so 7200/3600 = 2 gives "2 hours ago"; alias.md gets
  // z.md's time through the link.
  for (const char* f : {"A/x.md", "B/C/y.md", "z.md"}) set_mtime(b + "/" + f, now - 7200);
  set_mtime(b + "/A/readme.MD", now);  // not a note: does not count as newest
  // The second vault's folder is never made, so its stats come back all zero.
  write_settings(env, {Vault{"b", "B", b}, Vault{"gone", "G", env.root + "/gone"}});

  auto stats = get_vault_stats("b");
  ASSERT_TRUE(stats);
  EXPECT_EQ(Json(*stats).dump(),
            "{\"vault_id\":\"b\",\"section_count\":3,\"note_count\":4,\"last_modified\":\"2 hours ago\"}");
  EXPECT_EQ(get_vault_stats("gone"), (VaultStats{"gone", 0, 0, std::nullopt}));
  EXPECT_EQ(get_vault_stats("nope").error(), "Vault not found");
}

TEST(VaultStats, NoNotesAndFutureNotes) {
  TempEnv env;
  std::string empty = env.root + "/empty", future = env.root + "/future";
  // The empty vault holds one folder, so it has one section, no notes and no time.
  fs::create_directories(empty + "/sub");
  TempEnv::write(future + "/n.md", "n");
  // A time 100000 seconds ahead clamps to age 0, which shows as "just now".
  set_mtime(future + "/n.md", time(nullptr) + 100000);
  write_settings(env, {Vault{"e", "E", empty}, Vault{"f", "F", future}});
  EXPECT_EQ(get_vault_stats("e"), (VaultStats{"e", 1, 0, std::nullopt}));
  EXPECT_EQ(get_vault_stats("f")->last_modified, "just now");
}

TEST(RemoveVault, CompanionConfigOrderRules) {
  struct Case {
    const char* name;
    const char* before;
    const char* id;
    const char* after;
  };
  // Each case gives the config before, the id to remove and the exact text after. The after texts
  // show the file is written again, so even an unknown id drops the comment.
  const Case cases[] = {
      {"active removed, next in id order",
       "brains:\n  c:\n    path: /c\n  b:\n    path: /b\n  a:\n    path: /a\nactiveBrain: b\nother: 1\n", "b",
       "brains:\n  c:\n    path: /c\n  a:\n    path: /a\nactiveBrain: a\nother: 1\n"},
      {"last entry takes the removed one's place",
       "activeBrain: c\nbrains:\n  a:\n    path: /a\n    name: A\n  b:\n    path: /b\n  c:\n    path: /c\n", "a",
       "activeBrain: c\nbrains:\n  c:\n    path: /c\n  b:\n    path: /b\n"},
      {"only brain, active: key removed, last key moves up",
       "activeBrain: a\nbrains:\n  a:\n    path: /a\nversion: 3\nextra: x\n", "a",
       "extra: x\nbrains: {}\nversion: 3\n"},
      {"unknown id changes nothing but the form", "brains:\n  a:\n    path: /a  # comment\n", "zzz",
       "brains:\n  a:\n    path: /a\n"},
  };
  for (const auto& c : cases) {
    TempEnv env;
    TempEnv::write(env.config_path(), c.before);
    // Removal reports success even for an id the config does not list.
    ASSERT_TRUE(remove_vault(c.id)) << c.name;
    EXPECT_EQ(TempEnv::read(env.config_path()), c.after) << c.name;
  }
}

TEST(RemoveVault, UnreadableConfigIsLeftAlone) {
  // For each config text here, removal still succeeds and the config keeps every byte;
  // settings.json is not checked.
  for (const char* text : {"brains: [\n", "brains:\n  a: {}\n", "- a\n", "", "# nothing\n"}) {
    TempEnv env;
    TempEnv::write(env.config_path(), text);
    write_settings(env, {Vault{"a", "A", "/a"}});
    EXPECT_TRUE(remove_vault("a")) << text;
    EXPECT_EQ(TempEnv::read(env.config_path()), text);
  }
}

TEST(RemoveVault, SettingsBranch) {
  TempEnv env;
  // Two records share the id "A" and it is active, so both go and the active id moves to the
  // remaining "B".
  write_settings(env, {Vault{"A", "A", "/a"}, Vault{"B", "B", "/b"}, Vault{"A", "A2", "/a2"}}, "A");
  ASSERT_TRUE(remove_vault("A"));
  Settings s = load_settings();
  EXPECT_EQ(s.vaults, (std::vector<Vault>{Vault{"B", "B", "/b"}}));
  EXPECT_EQ(s.active_vault, "B");
  std::string before = TempEnv::read(env.settings_path());
  // An unknown id leaves settings.json byte for byte as it was.
  ASSERT_TRUE(remove_vault("nope"));
  EXPECT_EQ(TempEnv::read(env.settings_path()), before);
  ASSERT_TRUE(remove_vault("B"));
  // Removing the last record clears the active id, so the settings equal the defaults, and no
  // config.yml appears.
  EXPECT_EQ(load_settings(), make_default_settings());
  EXPECT_TRUE(fs::exists("/") && !TempEnv::exists(env.config_path()));
}

TEST(SetActiveVault, BothBranches) {
  TempEnv env;
  write_settings(env, {Vault{"a", "A", "/missing-a"}, Vault{"b", "B", "/missing-b"}});
  // Without config.yml any id is stored. Validation then examines the first vault, since "nobody"
  // matches none.
  ASSERT_TRUE(set_active_vault("nobody"));
  EXPECT_EQ(load_settings().active_vault, "nobody");
  EXPECT_EQ(validate_active_vault()->invalid_vault_id, "a");

  // Once config.yml exists, the command goes there: an unlisted id fails, and a listed one
  // rewrites activeBrain in place, which load_settings then reports.
  TempEnv::write(env.config_path(), "activeBrain: x\nbrains:\n  x:\n    path: /x\n  z:\n    path: /z\n");
  auto missing = set_active_vault("zz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Brain 'zz' not found in mnemora config");
  ASSERT_TRUE(set_active_vault("z"));
  EXPECT_EQ(TempEnv::read(env.config_path()), "activeBrain: z\nbrains:\n  x:\n    path: /x\n  z:\n    path: /z\n");
  EXPECT_EQ(load_settings().active_vault, "z");
}

TEST(AddVault, ExistingFolderNamesAndRegistration) {
  TempEnv env;
  // "/" has no last component, so the name and the slug are both "notes". The nested path need not
  // exist, because not_a_file lets missing paths pass.
  auto root = add_existing_vault("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, (Vault{"notes", "notes", "/"}));
  auto nested = add_existing_vault("/a/My Notes/");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, (Vault{"my-notes", "My Notes", "/a/My Notes/"}));
  auto again = add_existing_vault("/a/My Notes/");  // appended again, same slug: no uniqueness here
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "my-notes");
  Settings s = load_settings();
  EXPECT_EQ(s.vaults.size(), 3u);
  // Registering in settings.json never sets an active vault.
  EXPECT_EQ(s.active_vault, std::nullopt);
}

TEST(AddVault, PickerAnswers) {
  TempEnv env;
  bool asked = false;
  auto cancelled = add_vault([&] {
    asked = true;
    return std::optional<std::string>();
  });
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(asked);
  EXPECT_EQ(*cancelled, std::nullopt);
  EXPECT_FALSE(TempEnv::exists(env.settings_path()));

  TempEnv::write(env.config_path(), "brains:\n  work:\n    path: /old\n");
  // "work" is taken in the config, so the new brain becomes work-2. The expected text shows that
  // registering there also sets activeBrain.
  auto chosen = add_vault([] { return std::optional<std::string>("/data/Work"); });
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(*chosen);
  EXPECT_EQ(**chosen, (Vault{"work-2", "Work", "/data/Work"}));
  EXPECT_EQ(TempEnv::read(env.config_path()),
            "brains:\n  work:\n    path: /old\n  work-2:\n    path: /data/Work\nactiveBrain: work-2\n");
}

TEST(AddVault, RegistrationNeverReplacesAnEntryTheTypedViewRejects) {
  TempEnv env;
  // The entry without `path` makes the typed view unreadable, so the record's id is the bare
  // slug; the registration still picks an id that is free in the file and answers it.
  const std::string before = "brains:\n  work:\n    name: kept\n";
  TempEnv::write(env.config_path(), before);
  auto added = add_existing_vault("/x/Work");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->id, "work-2");
  EXPECT_EQ(TempEnv::read(env.config_path()), before + "  work-2:\n    path: /x/Work\nactiveBrain: work-2\n");
}

TEST(AddVault, RegistrationErrorsWithTheCompanionConfig) {
  TempEnv env;
  const std::string broken = "brains: [\n";
  TempEnv::write(env.config_path(), broken);
  // The companion branch is taken and its error passes through unchanged; nothing falls back to
  // settings.json, and the broken file stays as it was.
  auto r = add_existing_vault("/x/y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Mnemora config not found");
  EXPECT_EQ(TempEnv::read(env.config_path()), broken);
}

TEST(CreateVault, CreatesRegistersAndActivates) {
  TempEnv env;
  std::string existing = env.root + "/existing";
  fs::create_directories(existing);
  TempEnv::write(existing + "/keep.md", "k");
  // A folder that already exists is kept with its contents, registered under its slug and made
  // active.
  auto made = create_vault(existing, "Existing");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (Vault{"existing", "Existing", existing}));
  EXPECT_TRUE(fs::exists(existing + "/keep.md"));
  EXPECT_EQ(load_settings().active_vault, "existing");

  std::string fresh = env.root + "/new/deeper/brain";
  auto created = create_vault(fresh, "Fresh");
  ASSERT_TRUE(created);
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(load_settings().active_vault, "fresh");

  TempEnv::write(env.root + "/plain", "file");
  // A path below a plain file cannot be made. The OS error text follows the prefix, and
  // starts_with allows more text after it.
  auto under_file = create_vault(env.root + "/plain/sub", "X");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().starts_with("Failed to create directory: Not a directory (os error 20)"))
      << under_file.error();
}

TEST(CreateVault, WithTheCompanionConfigActivatesTheIdInTheFile) {
  TempEnv env;
  TempEnv::write(env.config_path(), "activeBrain: a\nbrains:\n  a:\n    path: /a\n");
  // The slug "a" is taken, so the brain becomes a-2 and activeBrain is rewritten to it.
  auto made = create_vault(env.root + "/b", "A");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->id, "a-2");
  EXPECT_EQ(TempEnv::read(env.config_path()),
            "activeBrain: a-2\nbrains:\n  a:\n    path: /a\n  a-2:\n    path: " + env.root + "/b\n");
}

TEST(DefaultVaultPath, JoinsUnderTheHomeFolder) {
  TempEnv env;
  // An absolute name replaces the home prefix, a relative name with slashes nests below it, and no
  // folder is created.
  EXPECT_EQ(get_default_vault_path("my-brain"), env.home + "/Documents/brains/my-brain");
  EXPECT_EQ(get_default_vault_path("/abs/path"), "/abs/path");
  EXPECT_EQ(get_default_vault_path("a/b"), env.home + "/Documents/brains/a/b");
  EXPECT_FALSE(TempEnv::exists(env.home + "/Documents"));
}

TEST(VaultReplies, JsonForms) {
  // Keys come out in the order to_json lists them, and empty optionals print as null.
  EXPECT_EQ(Json(VaultValidation{true, false, "i", "/p", "N"}).dump(),
            "{\"has_vaults\":true,\"active_vault_valid\":false,\"invalid_vault_id\":\"i\",\"invalid_vault_path\":"
            "\"/p\",\"invalid_vault_name\":\"N\"}");
  EXPECT_EQ(Json(VaultValidation{}).dump(),
            "{\"has_vaults\":false,\"active_vault_valid\":false,\"invalid_vault_id\":null,\"invalid_vault_path\":null,"
            "\"invalid_vault_name\":null}");
}

}  // namespace
}  // namespace quillery::settings
