#pragma once
// Test helpers: a temporary folder with a notes folder and an index folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quillery::search::testing {

class TempBrain : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillery-search-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base = tmpl;
    notes = base + "/notes";
    index = base + "/index";
    std::filesystem::create_directories(notes);
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  // Writes notes/<rel> with its folders.
  std::string note(const std::string& rel, const std::string& text) {
    std::string p = notes + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  std::string base, notes, index;
};

}  // namespace quillery::search::testing
