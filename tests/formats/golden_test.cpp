// Golden cases under tests/data/records/<Record>/: each <case>.json is read as that record;
// <case>.out holds the expected output of the document path, <case>.value.out that of the
// parsed-value path (compact JSON of the record, or the reader's error text).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/record_dispatch.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string strip_final_newline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(GoldenRecords, EveryCaseGivesItsExpectedOutput) {
  fs::path root = fs::path(OMRA_TEST_DATA_DIR) / "records";
  ASSERT_TRUE(fs::is_directory(root));
  for (const auto& dir : fs::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    std::string record = dir.path().filename().string();
    ASSERT_TRUE(omra::test::is_known_record(record)) << record;
    for (const auto& file : fs::directory_iterator(dir.path())) {
      if (file.path().extension() != ".json") continue;
      std::string doc = slurp(file.path());
      fs::path stem = file.path();
      stem.replace_extension();
      bool any = false;
      for (bool value_path : {false, true}) {
        fs::path expected_file = stem.string() + (value_path ? ".value.out" : ".out");
        if (!fs::exists(expected_file)) continue;
        any = true;
        std::string expected = strip_final_newline(slurp(expected_file));
        auto got = omra::test::read_record_as_json(record, doc, value_path);
        std::string text = got ? *got : got.error();
        EXPECT_EQ(text, expected) << expected_file;
      }
      EXPECT_TRUE(any) << "no expected output for " << file.path();
    }
  }
}

}  // namespace
