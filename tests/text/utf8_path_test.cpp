/*
 * Checks that UTF-8 text put into a filesystem path comes back unchanged, and that undecodable
 * input turns into U+FFFD instead of failing.
 */
#include "text/utf8_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace omra::text {
namespace {

TEST(Utf8Path, TextSurvivesTheRoundTripThroughAPath) {
  for (std::string name : {"plain", "Игра/system/l2.ini", "Lineage II — клиент", "emoji 😀 name",
                           "C:/Users/Пользователь/AppData"}) {
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name) << name;
  }
}

TEST(Utf8Path, ComponentsAreTheDecodedNames) {
  const auto path = path_from_utf8("Игра/system") / path_from_utf8("файл.ini");
  EXPECT_EQ(path_to_utf8(path.filename()), "файл.ini");
  EXPECT_EQ(path_to_utf8(path.parent_path().filename()), "system");
  EXPECT_EQ(path_to_utf8(path.stem()), "файл");
}

TEST(Utf8Path, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The byte FF cannot occur in UTF-8, so it alone is replaced and its neighbours stay. The
  // literal is split because "\xFFb" would read as one hex escape.
  EXPECT_EQ(path_to_utf8(path_from_utf8("a\xFF"
                                        "b")),
            "a\uFFFD"
            "b");
  // D0 opens a two-byte sequence that is cut off here.
  EXPECT_EQ(path_to_utf8(path_from_utf8("\xD0")), "\uFFFD");
}

#ifdef _WIN32
TEST(Utf8Path, WindowsNamesAreUtf16) {
  // The emoji becomes a surrogate pair, D83D DE00.
  EXPECT_EQ(path_from_utf8("Игра 😀").native(), L"Игра \U0001F600");
  // Windows allows a name with a lone surrogate; its text must not throw.
  EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring(L"a\xD800"
                                                            L"b"))),
            "a\uFFFD"
            "b");
}
#endif

}  // namespace
}  // namespace omra::text
