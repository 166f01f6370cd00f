#include "search/sqlite_db.h"

#include <gtest/gtest.h>

#include <string>

namespace quillery::search {
namespace {

// Bound text is not copied: the statement reads the caller's bytes when it steps, and the
// bindings are let go at reset(), after which the bytes may change freely.
TEST(Statement, BoundTextIsReadAtStepAndReleasedAtReset) {
  auto db = Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db->exec("CREATE TABLE t(v TEXT)"));
  auto insert = db->prepare("INSERT INTO t(v) VALUES (?1)");
  ASSERT_TRUE(insert) << insert.error();

  std::string text = "before";
  insert->bind(1, text);
  text.replace(0, text.size(), "after!");  // same size, same buffer
  ASSERT_EQ(insert->step(), false);
  insert->reset();
  text = "gone";

  auto select = db->prepare("SELECT v FROM t");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->text(0), "after!");
  ASSERT_EQ(select->step(), false);
}

}  // namespace
}  // namespace quillery::search
