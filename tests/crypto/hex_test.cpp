/*
 * Checks hex encoding, which writes lower case, and decoding, which takes either case and returns
 * bytes or an error text. The refusals pin the wording, with positions counted from 0 and
 * unprintable characters shown as escapes.
 */
#include "crypto/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace omra::crypto {
namespace {

TEST(HexEncode, LowerCaseHighHalfFirst) {
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{0x00, 0x0f, 0xa0, 0xff, 0x5c}), "000fa0ff5c");
}

TEST(HexDecode, AcceptsBothCasesAndRoundTrips) {
  EXPECT_EQ(hex_decode("DEADbeef0019").value(),
            (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef, 0x00, 0x19}));
  EXPECT_TRUE(hex_decode("").value().empty());

  std::vector<std::uint8_t> every_byte;
  // The counter is an int because a std::uint8_t would wrap to 0 before it reached 256, and the
  // loop would not end.
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(hex_decode(hex_encode(every_byte)).value(), every_byte);
}

TEST(HexDecode, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The split literals matter: "\x010" would read the digit as part of the escape, and the NUL
  // case needs its explicit length 4 to keep what follows the NUL. Byte 0xC3 is reported as
  // U+00C3, whose UTF-8 form is C3 83.
  const std::vector<Case> cases = {
      {"abc", "Odd number of digits"},
      {"abc ", "Invalid character ' ' at position 3"},
      {"abcg", "Invalid character 'g' at position 3"},
      {"zz", "Invalid character 'z' at position 0"},
      {"0x12", "Invalid character 'x' at position 1"},
      {"12\n4", "Invalid character '\\n' at position 2"},
      {"'0", "Invalid character '\\'' at position 0"},
      {std::string("00\0"
                   "0",
                   4),
       "Invalid character '\\0' at position 2"},
      {"\x01"
       "0",
       "Invalid character '\\u{1}' at position 0"},
      // A byte above ASCII is named as the character with that code point.
      {"\xC3\xA9", "Invalid character '\xC3\x83' at position 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = hex_decode(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace omra::crypto
