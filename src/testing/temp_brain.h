#pragma once
// Test helpers: a temporary folder with a notes folder and an index folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace quillery::testing {

class TempBrain : public ::testing::Test {
 protected:
  void SetUp() override {
    base = make_temp_dir("quillery-search-");
    notes = base + "/notes";
    index = base + "/index";
    std::filesystem::create_directories(notes);
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  // Writes notes/<rel> with its folders.
  std::string note(const std::string& rel, const std::string& text) {
    std::string p = notes + "/" + rel;
    write_file(p, text);
    return p;
  }

  std::string base, notes, index;
};

}  // namespace quillery::testing
