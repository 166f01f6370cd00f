#pragma once
// Helpers shared by the search tests.
#include <gtest/gtest.h>

#include <string>

#include "search/query_parser.h"

namespace quillery::search {

// The FTS5 expression of a search box query.
inline std::string fts(const std::string& q) {
  auto parsed = parse_query(q);
  EXPECT_TRUE(parsed && parsed->expression) << q;
  return parsed && parsed->expression ? *parsed->expression : std::string();
}

}  // namespace quillery::search
