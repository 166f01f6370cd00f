/*
 * Checks the companion configuration module through its public calls: where config.yml is looked
 * for, which texts read as a typed view, how edits rewrite the file, and how `expand_tilde` treats
 * paths. Each test starts from a fresh `TempEnv`, and paths are compared against its `root`,
 * `home` and `mnemora` folders. Edits are checked by reading the file back byte for byte. So the
 * expected strings fix the writer's exact output: key order kept, comments dropped, and flow
 * collections rewritten in block style.
 */
#include "companion/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "testing/temp_env.h"
#include "testing/yaml_texts.h"

namespace quillery::companion {
namespace {

using testing::TempEnv;

TEST(CompanionConfigPath, FromMnemoraHomeOrTheHomeFolder) {
  TempEnv env;
  EXPECT_EQ(get_companion_config_path(), env.mnemora + "/config.yml");
  // A `MNEMORA_HOME` that names a missing folder is still used rather than falling back. Nothing
  // exists there, so `has_companion_config` is false and the read yields nullopt.
  setenv("MNEMORA_HOME", (env.root + "/not-there").c_str(), 1);
  EXPECT_EQ(get_companion_config_path(), env.root + "/not-there/config.yml");
  EXPECT_FALSE(has_companion_config());
  EXPECT_EQ(read_companion_config(), std::nullopt);
  // An empty value gives the bare relative "config.yml", and a relative value stays relative. A
  // value that is not UTF-8 is ignored just like an unset one, so the home folder is used.
  setenv("MNEMORA_HOME", "", 1);
  EXPECT_EQ(get_companion_config_path(), "config.yml");
  setenv("MNEMORA_HOME", "rel", 1);
  EXPECT_EQ(get_companion_config_path(), "rel/config.yml");
  setenv("MNEMORA_HOME", "/x/\xff", 1);
  EXPECT_EQ(get_companion_config_path(), env.home + "/.mnemora/config.yml");
  unsetenv("MNEMORA_HOME");
  EXPECT_EQ(get_companion_config_path(), env.home + "/.mnemora/config.yml");
}

// `reads` says whether a view comes back, `ids` lists the brain ids in the map's byte order, and
// `active` is the expected `activeBrain`. Scalars keep their written text, so "0x1F", the key 12
// and the path 007 are not turned into numbers.
TEST(CompanionConfigRead, TypedViewTable) {
  struct Case {
    const char* name;
    const char* text;
    bool reads;
    std::vector<std::string> ids;
    std::optional<std::string> active;
  };
  const std::vector<Case> cases = {
      {"empty file", "", true, {}, std::nullopt},
      {"only comments", "# nothing here\n", true, {}, std::nullopt},
      {"empty document", "---\n", true, {}, std::nullopt},
      {"null root", "null\n", false, {}, std::nullopt},
      {"tilde root", "~\n", false, {}, std::nullopt},
      {"scalar root", "hello\n", false, {}, std::nullopt},
      {"sequence root", "- a\n", false, {}, std::nullopt},
      {"two documents", "brains: {}\n---\nbrains: {}\n", false, {}, std::nullopt},
      {"syntax error", "brains: [\n", false, {}, std::nullopt},
      {"brains twice", "brains: {}\nbrains: {}\n", false, {}, std::nullopt},
      {"activeBrain twice", "activeBrain: a\nactiveBrain: b\n", false, {}, std::nullopt},
      {"brains empty value", "brains:\nactiveBrain: x\n", true, {}, "x"},
      {"brains a list", "brains: [a]\n", false, {}, std::nullopt},
      {"brains a text", "brains: none\n", false, {}, std::nullopt},
      {"entry not a mapping", "brains:\n  a: /a\n", false, {}, std::nullopt},
      {"entry without path", "brains:\n  a:\n    name: A\n", false, {}, std::nullopt},
      {"path a list", "brains:\n  a:\n    path: [x]\n", false, {}, std::nullopt},
      {"name a mapping", "brains:\n  a:\n    path: /a\n    name: {x: 1}\n", false, {}, std::nullopt},
      {"active a list", "activeBrain: [a]\n", false, {}, std::nullopt},
      {"active null", "activeBrain: ~\nbrains:\n  a:\n    path: /a\n", true, {"a"}, std::nullopt},
      {"ids in byte order", "brains:\n  zeta:\n    path: /z\n  alpha:\n    path: /a\n  Beta:\n    path: /b\n", true,
       {"Beta", "alpha", "zeta"}, std::nullopt},
      {"numbers read as written", "activeBrain: 0x1F\nbrains:\n  12:\n    path: 007\n", true, {"12"}, "0x1F"},
      {"unknown keys collected", "version: 2\nbrains:\n  a:\n    path: /a\n    color: red\n", true, {"a"},
       std::nullopt},
      {"not UTF-8", "brains:\n  a:\n    path: /\xff\n", false, {}, std::nullopt},
      // Keys that are no text are the companion's own, like any other key: they hide nothing.
      {"tilde key", "~: x\nbrains:\n  a:\n    path: /a\n", true, {"a"}, std::nullopt},
      {"null key", "null: x\nbrains:\n  a:\n    path: /a\nactiveBrain: a\n", true, {"a"}, "a"},
      {"Null key last", "brains:\n  a:\n    path: /a\nNull: [1]\n", true, {"a"}, std::nullopt},
      {"collection key", "? [k]\n: v\nbrains:\n  a:\n    path: /a\n", true, {"a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempEnv env;
    // A fresh environment per case keeps an earlier case's file from leaking in.
    // `has_companion_config` is expected true even for refused texts, since it only tests that
    // something exists at the path.
    TempEnv::write(env.config_path(), c.text);
    EXPECT_TRUE(has_companion_config()) << c.name;
    auto config = read_companion_config();
    ASSERT_EQ(config.has_value(), c.reads) << c.name;
    // Refused cases stop after the presence check; their `ids` and `active` columns are
    // placeholders.
    if (!config) continue;
    std::vector<std::string> ids;
    for (const auto& [id, entry] : config->brains) ids.push_back(id);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(config->activeBrain, c.active) << c.name;
  }
  // The parser used directly: the unknown top-level key lands in the config's `extra`, and the
  // unknown entry key lands in the entry's `extra`. The quoted '007' stays text, and `name: ~`
  // reads as no name.
  auto extra = parse_companion_config("version: 2\nbrains:\n  a:\n    path: '007'\n    name: ~\n    color: red\n");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->extra.at("version").as_int(), 2);
  const BrainEntry* a = find_brain_entry(extra->brains, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->path, "007");
  EXPECT_EQ(a->name, std::nullopt);
  EXPECT_EQ(a->extra.at("color").as_string(), "red");
  // Ids match exactly: "A" does not find the brain "a".
  EXPECT_EQ(find_brain_entry(extra->brains, "A"), nullptr);
}

TEST(CompanionConfigEdit, AddKeepsEverythingItDoesNotTouch) {
  TempEnv env;
  TempEnv::write(env.config_path(),
                 "# written by the companion\n"
                 "brains:\n"
                 "  old:\n"
                 "    path: ~/old   # its folder\n"
                 "    name: Old one\n"
                 "    description: \"kept: as is\"\n"
                 "    color: !hex ff0000\n"
                 "telemetry:\n"
                 "  enabled: false\n"
                 "  list: [1, two]\n");
  // The header comment and the trailing "# its folder" are dropped by the rewrite. The quoted
  // description, the `!hex` tag and key order are kept. The new brain goes after the existing one,
  // and `activeBrain` is appended at the end because the root had none.
  ASSERT_TRUE(add_brain_to_companion_config("work", "/x"));
  EXPECT_EQ(TempEnv::read(env.config_path()),
            "brains:\n"
            "  old:\n"
            "    path: ~/old\n"
            "    name: Old one\n"
            "    description: \"kept: as is\"\n"
            "    color: !hex ff0000\n"
            "  work:\n"
            "    path: /x\n"
            "telemetry:\n"
            "  enabled: false\n"
            "  list:\n"
            "  - 1\n"
            "  - two\n"
            "activeBrain: work\n");
  // activeBrain is appended only when the file had none, even a null one counts.
  ASSERT_TRUE(add_brain_to_companion_config("second", "/y"));
  // The second add leaves `activeBrain: work` untouched because the key now exists.
  EXPECT_NE(TempEnv::read(env.config_path()).find("activeBrain: work\n"), std::string::npos);
  // A key with an empty value counts as present. The add leaves it, and it is written back as
  // "null"; the flow `{}` becomes a block mapping.
  TempEnv::write(env.config_path(), "activeBrain:\nbrains: {}\n");
  ASSERT_TRUE(add_brain_to_companion_config("z", "/z"));
  EXPECT_EQ(TempEnv::read(env.config_path()), "activeBrain: null\nbrains:\n  z:\n    path: /z\n");
}

// A null key keeps its spelling through an edit; written as "null:" it would be another key
// to the companion.
TEST(CompanionConfigEdit, ANullKeyKeepsItsSpelling) {
  // All four spellings are YAML nulls. The expected output shows each one written back exactly as
  // it came in.
  for (const char* spelling : {"~", "null", "Null", "NULL"}) {
    TempEnv env;
    TempEnv::write(env.config_path(), std::string(spelling) + ": kept\nbrains:\n  a:\n    path: /a\n");
    ASSERT_TRUE(add_brain_to_companion_config("b", "/b")) << spelling;
    EXPECT_EQ(TempEnv::read(env.config_path()), std::string(spelling) +
                                                    ": kept\nbrains:\n  a:\n    path: /a\n  b:\n    path: /b\n"
                                                    "activeBrain: b\n");
    // After the write the reader still accepts the file and sees both brains, so the kept key did
    // not turn into a conflicting one.
    auto config = read_companion_config();
    ASSERT_TRUE(config) << spelling;
    EXPECT_EQ(config->brains.size(), 2u);
  }
}

// Another program that rewrites config.yml in place, truncating it and writing it piece by
// piece at its own pace: every read in the meantime sees the whole file, never a cut one.
TEST(CompanionConfigRead, AFileRewrittenInPlaceIsReadWhole) {
  TempEnv env;
  std::string text = "brains:\n";
  for (const char* id : {"alpha", "beta", "gamma", "delta"})
    text += std::string("  ") + id + ":\n    path: /brains/" + id + "\n    name: " + id + "\n";
  text += "activeBrain: alpha\n";
  TempEnv::write(env.config_path(), text);
  std::atomic<bool> done{false};
  // Stands in for the engine: it truncates the file, then rewrites it in 40-byte pieces with
  // random pauses. The fixed seed 7 makes the pause pattern repeat from run to run.
  std::thread engine([&] {
    std::mt19937 random(7);
    while (!done) {
      int fd = ::open(env.config_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      // If the file cannot be opened, the writer simply stops.
      if (fd < 0) break;
      for (size_t at = 0; at < text.size(); at += 40) {
        (void)!::write(fd, text.data() + at, std::min<size_t>(40, text.size() - at));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2'000));
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(15 + random() % 25));
    }
  });
  int whole = 0;
  // A read counts as whole only if it shows all four brains and the right active brain. A cut file
  // would either fail to read or miss a brain, and lower the count below 60.
  for (int i = 0; i < 60; ++i) {
    auto config = read_companion_config();
    if (config && config->brains.size() == 4 && config->activeBrain == "alpha") ++whole;
  }
  // The flag is set before the join so that the writer's loop can end.
  done = true;
  engine.join();
  EXPECT_EQ(whole, 60);
}

TEST(CompanionConfigEdit, AddFailuresLeaveTheFileAlone) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"syntax error", "brains: [\n", "Mnemora config not found"},
      {"two documents", "a: 1\n---\nb: 2\n", "Mnemora config not found"},
      {"id already there", "brains:\n  work:\n    path: /kept\n", "Brain 'work' already exists in mnemora config"},
      {"root a sequence", "- a\n", "Mnemora config cannot hold brains: its top level is not a mapping"},
      {"root null", "null\n", "Mnemora config cannot hold brains: its top level is not a mapping"},
      {"brains a list", "brains: [a]\n", "Mnemora config cannot hold brains: `brains` is not a mapping"},
  };
  // Every failure must return its exact error text and leave the bytes as they were. Syntax errors
  // and multi-document files both report "not found".
  for (const auto& c : cases) {
    TempEnv env;
    TempEnv::write(env.config_path(), c.text);
    auto r = add_brain_to_companion_config("work", "/x");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(TempEnv::read(env.config_path()), c.text) << c.name;
  }
  // With no file at all, the add fails and does not create one.
  TempEnv env;
  EXPECT_EQ(add_brain_to_companion_config("work", "/x").error(), "Mnemora config not found");
  EXPECT_FALSE(TempEnv::exists(env.config_path()));
  // Invalid UTF-8 fails with the read error's own text instead of "not found".
  TempEnv::write(env.config_path(), "a: \"\xff\"\n");
  EXPECT_EQ(add_brain_to_companion_config("work", "/x").error(), "stream did not contain valid UTF-8");
}

TEST(CompanionConfigEdit, TextsTheReaderRefusesAreUnreadableAndKept) {
  // Every text in the shared refused set fails both locked edits with "not found" and is kept
  // unchanged. The writer never touches a file the reader rejects.
  for (const auto& c : testing::refused_texts()) {
    TempEnv env;
    TempEnv::write(env.config_path(), c.text);
    EXPECT_EQ(read_companion_config(), std::nullopt) << c.name;
    EXPECT_EQ(add_brain_to_companion_config("work", "/x").error(), "Mnemora config not found") << c.name;
    EXPECT_EQ(set_active_brain("work").error(), "Mnemora config not found") << c.name;
    EXPECT_EQ(TempEnv::read(env.config_path()), c.text) << c.name;
  }
}

TEST(CompanionConfigEdit, AddToAnEmptyFileStartsTheMapping) {
  // Each of these texts leads to a freshly started mapping. The path "~/w" is stored as given, not
  // expanded.
  for (const char* text : {"", "# only a comment\n", "---\n", "brains:\n"}) {
    TempEnv env;
    TempEnv::write(env.config_path(), text);
    ASSERT_TRUE(add_brain_to_companion_config("work", "~/w")) << text;
    EXPECT_EQ(TempEnv::read(env.config_path()), "brains:\n  work:\n    path: ~/w\nactiveBrain: work\n") << text;
  }
}

TEST(CompanionConfigEdit, SetActiveBrain) {
  TempEnv env;
  const std::string before = "activeBrain: a\nbrains:\n  a:\n    path: /a\n  b:\n    path: /b\nz: 1\n";
  TempEnv::write(env.config_path(), before);
  // An unknown id fails before anything is written.
  auto missing = set_active_brain("c");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Brain 'c' not found in mnemora config");
  EXPECT_EQ(TempEnv::read(env.config_path()), before);
  // An existing `activeBrain` is replaced in place, keeping its position and the unrelated key
  // `z`.
  ASSERT_TRUE(set_active_brain("b"));
  EXPECT_EQ(TempEnv::read(env.config_path()), "activeBrain: b\nbrains:\n  a:\n    path: /a\n  b:\n    path: /b\nz: 1\n");

  // With no `activeBrain` key, the set appends one at the end of the root.
  TempEnv::write(env.config_path(), "brains:\n  a:\n    path: /a\n");
  ASSERT_TRUE(set_active_brain("a"));
  EXPECT_EQ(TempEnv::read(env.config_path()), "brains:\n  a:\n    path: /a\nactiveBrain: a\n");

  TempEnv::write(env.config_path(), "brains: [\n");
  EXPECT_EQ(set_active_brain("a").error(), "Mnemora config not found");
  std::filesystem::remove(env.config_path());
  EXPECT_EQ(set_active_brain("a").error(), "Mnemora config not found");
}

TEST(CompanionConfigEdit, WritesThroughALinkAtomically) {
  TempEnv env;
  std::string real = env.root + "/elsewhere.yml";
  TempEnv::write(real, "brains: {}\n");
  // config.yml is a link to a file outside the folder. The edit must write the target and keep the
  // link, rather than replacing it with a regular file.
  std::filesystem::create_symlink(real, env.config_path());
  ASSERT_TRUE(add_brain_to_companion_config("a", "/a"));
  EXPECT_TRUE(std::filesystem::is_symlink(env.config_path()));
  EXPECT_EQ(TempEnv::read(real), "brains:\n  a:\n    path: /a\nactiveBrain: a\n");
  size_t files = 0;
  // Only non-link entries are counted, so the link itself is excluded.
  for (auto& e : std::filesystem::directory_iterator(env.mnemora)) files += !e.is_symlink();
  EXPECT_EQ(files, 0u);  // no temporary left beside the link
}

TEST(ExpandTilde, Table) {
  TempEnv env;
  // Only "~" alone or "~/" at the start expands. "~user", "~a" and a tilde later in the path are
  // left as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"~", env.home},          {"~/a", env.home + "/a"}, {"~/", env.home + "/"},
      {"~user/a", "~user/a"},   {"/abs/~", "/abs/~"},     {"rel", "rel"},
      {"", ""},                 {"~a", "~a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(expand_tilde(in), out) << in;
  // The 0xff byte in `HOME` comes out as the UTF-8 encoding of the replacement character U+FFFD.
  setenv("HOME", "/h/\xff", 1);
  EXPECT_EQ(expand_tilde("~/x"), "/h/\xef\xbf\xbd/x");
}

}  // namespace
}  // namespace quillery::companion
