// Writers of the stored files, `load_session`, and the value readers.
#include "formats/stored_records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace omra::formats {
namespace {

namespace fs = std::filesystem;

// An unset heap limit is written as null and not left out, so the default record keeps all five
// fields between its two brace lines.
TEST(Settings, DefaultRecordIsTheSevenLinePrettyForm) {
  EXPECT_EQ(serialize_settings_pretty(Settings{}),
            "{\n  \"channel\": \"stable\",\n  \"migrated_default_stable\": false,\n  "
            "\"extra_jvm_args\": \"\",\n"
            "  \"wrapper_command\": \"\",\n  \"max_heap_mb\": null\n}");
  // The quotes inside the argument text must be escaped on writing and restored on reading.
  Settings s{Channel::dev, true, "-Xss2m \"q\"", "prime-run", 4096};
  auto back = deserialize_settings(serialize_settings_pretty(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->channel, Channel::dev);
  EXPECT_EQ(back->extra_jvm_args, s.extra_jvm_args);
  EXPECT_EQ(back->max_heap_mb, 4096u);
}

TEST(Profile, CompactAndPrettyForms) {
  Profile p{"Игрок", "id-1", "key=", "s1", -3};
  EXPECT_EQ(
      serialize_profile(p),
      R"({"username":"Игрок","uuid":"id-1","pubkey_b64":"key=","server":"s1","registered_at":-3})");
  EXPECT_EQ(serialize_profile_pretty(p),
            "{\n  \"username\": \"Игрок\",\n  \"uuid\": \"id-1\",\n  \"pubkey_b64\": \"key=\",\n  "
            "\"server\": "
            "\"s1\",\n  \"registered_at\": -3\n}");
  auto back = deserialize_profile(serialize_profile_pretty(p));
  ASSERT_TRUE(back.has_value());
  // Comparing the compact forms covers all the written fields at once.
  EXPECT_EQ(serialize_profile(*back), serialize_profile(p));
}

// Gives each test an empty folder of its own. The name joins process id and test name, so tests
// running in parallel processes do not share files; SetUp also clears what an earlier run with the
// same id may have left.
class LoadSession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("omra-session-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& text) {
    fs::path p = dir_ / "session.json";
    // The stream is a temporary and closes at the end of this statement, so the bytes are on file
    // before the path is returned. Binary mode keeps them unchanged, and an existing file is
    // overwritten.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

TEST_F(LoadSession, MissingFileIsNoSession) {
  auto r = load_session(dir_ / "session.json");
  ASSERT_TRUE(r.has_value());
  // The result has two layers: the outer one tells whether reading worked, the inner one whether
  // there is a session. A missing file is a success with an empty inner value.
  EXPECT_FALSE(r->has_value());
}

TEST_F(LoadSession, ReadsARecord) {
  auto r =
      load_session(write(R"({"nickname":"n","session_token":"t","issued_at":1,"expires_at":2})"));
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(serialize_session(**r),
            R"({"nickname":"n","session_token":"t","issued_at":1,"expires_at":2})");
}

TEST_F(LoadSession, FailuresCarryPlainTexts) {
  struct Case {
    std::string content;
    std::string error;
  };
  // An empty file or a bare null is an error, unlike a missing file. Columns count from 1: the
  // record takes 65 characters and a space follows, so the stray x is at column 67. The UTF-8
  // failure concerns the file as a whole and carries no position.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Session at line 1 column 4"},
      {R"({"nickname":"n","session_token":"t","issued_at":1,"expires_at":2} x)",
       "trailing characters at line 1 column 67"},
      {"{\"nickname\":\"\xff\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = load_session(write(c.content));
    ASSERT_FALSE(r.has_value()) << c.content;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST_F(LoadSession, FolderInItsPlaceFailsWithTheSystemText) {
  fs::create_directories(dir_ / "session.json");
  auto r = load_session(dir_ / "session.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
}

#ifndef _WIN32  // a named pipe is a POSIX file kind
// Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
// plain open would hang the test. The loader must refuse it without waiting.
TEST_F(LoadSession, APipeInItsPlaceFailsAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "session.json").c_str(), 0600), 0);
  auto r = load_session(dir_ / "session.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Invalid argument (os error 22)");
}
#endif

TEST(ValueReaders, BytesFromJsonArray) {
  struct Case {
    const char* json;
    std::string error;  // empty: reads
  };
  // Elements must be integers from 0 to 255; 1.0 is refused although its value is whole. These
  // errors have no line or column, because the reader works on an already parsed value.
  const Case cases[] = {
      {"[137,80,78,71]", ""},
      {"[]", ""},
      {"[256]", "invalid value: integer `256`, expected u8"},
      {"[-1]", "invalid value: integer `-1`, expected u8"},
      {"[1.0]", "invalid type: floating point `1.0`, expected u8"},
      {"\"iVBORw==\"", "invalid type: string \"iVBORw==\", expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_value(c.json);
    ASSERT_TRUE(v.has_value());
    auto r = bytes_from_json_array(*v);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.json;
    } else {
      ASSERT_FALSE(r.has_value()) << c.json;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  auto png = bytes_from_json_array(*json::parse_value("[137,80,78,71]"));
  EXPECT_EQ(*png, (std::vector<std::uint8_t>{137, 80, 78, 71}));
}

TEST(ValueReaders, OptionalU32AndTextList) {
  struct Case {
    const char* json;
    std::string error;
  };
  // 4294967295 is 2^32 - 1, the largest value that fits. "-0" counts as a floating point number
  // and is refused. "nul" runs out of input after three characters, while "nil" is wrong at its
  // second.
  const Case cases[] = {
      {"null", ""},
      {"4294967295", ""},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nil", "expected ident at line 1 column 2"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.json);
    std::optional<std::uint32_t> out;
    // end() runs only if the read succeeded and refuses leftover text; an error from either step
    // is fetched with take_error().
    bool ok = read_optional_u32(r, out) && r.end();
    EXPECT_EQ(ok, c.error.empty()) << c.json;
    if (!ok) {
      EXPECT_EQ(r.take_error().message, c.error);
    }
  }
  json::Reader r(R"(["-Xmx2G", null])");
  std::vector<std::string> list;
  // One bad element fails the whole list. The column is that of the last letter of null, the 15th
  // character.
  EXPECT_FALSE(read_text_list(r, list));
  EXPECT_EQ(r.take_error().message, "invalid type: null, expected a string at line 1 column 15");
}

}  // namespace
}  // namespace omra::formats
