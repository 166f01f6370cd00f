/*
 * Table tests for brain_slug and make_brain_id. Each row pairs an input with its exact expected
 * output, and the input is streamed on failure so the failing row can be found.
 */
#include "companion/brains.h"

#include <gtest/gtest.h>


namespace quillery::companion {
namespace {

TEST(BrainSlug, Table) {
  // Inputs are written as UTF-8 byte escapes, so the expectations do not depend on the source
  // file's encoding. The rows cover trimming, a dash per separator, non-Latin letters and the
  // three number categories.
  const std::pair<const char*, const char*> cases[] = {
      {"My Notes", "my-notes"},
      {"\xc3\x89t\xc3\xa9 2024", "\xc3\xa9t\xc3\xa9-2024"},  // Été 2024
      {"Hello, World  !", "hello--world"},
      {"--a--b--", "a--b"},
      {"!!!", ""},
      {"", ""},
      {"Work-2", "work-2"},
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // ΣΑΣ: final sigma
      {"Stra\xc3\x9f" "e", "stra\xc3\x9f" "e"},                   // ß stays one letter
      {"\xe2\x85\xab \xc2\xbd \xd9\xa3", "\xe2\x85\xbb-\xc2\xbd-\xd9\xa3"},  // Ⅻ (Nl, lowered) ½ (No) ٣ (Nd)
      {"\xe6\x97\xa5\xe8\xa8\x98", "\xe6\x97\xa5\xe8\xa8\x98"},  // 日記
      {"a\xf0\x9f\x98\x80" "b", "a-b"},                          // an emoji is not alphanumeric
      {"tab\tand_underscore", "tab-and-underscore"},
  };
  for (auto [name, slug] : cases) EXPECT_EQ(brain_slug(name), slug) << name;
}

TEST(MakeBrainId, TakenIdsTable) {
  // Every brain gets the same placeholder entry, because make_brain_id looks only at the keys.
  auto brains_of = [](std::initializer_list<const char*> ids) {
    std::map<std::string, BrainEntry> m;
    for (const char* id : ids) m[id] = BrainEntry{"/p", {}, {}, {}};
    return m;
  };
  struct Case {
    const char* name;
    std::map<std::string, BrainEntry> brains;
    const char* id;
  };
  // "..." slugs to empty, hence "brain". With only "work-2" taken, "Work" still gets "work", so
  // the counter is added only when the slug itself is taken. "work-2-2" shows that the suffix is
  // added even to a slug that already ends in a number.
  const std::vector<Case> cases = {
      {"...", brains_of({}), "brain"},
      {"...", brains_of({"brain"}), "brain-2"},
      {"Work", brains_of({"work", "work-2"}), "work-3"},
      {"Work", brains_of({"work-2"}), "work"},
      {"Work-2", brains_of({}), "work-2"},
      {"Work-2", brains_of({"work-2"}), "work-2-2"},
      {"Work", brains_of({"Work"}), "work"},  // ids compare byte for byte
  };
  for (const auto& c : cases) EXPECT_EQ(make_brain_id(c.name, c.brains), c.id) << c.name;
}

}  // namespace
}  // namespace quillery::companion
