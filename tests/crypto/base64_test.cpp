/*
 * Pins the Base64 encoder and decoder to the padded standard alphabet through fixed pairs, round
 * trips and refusals. Encoding yields plain text, while decoding yields either bytes or an error
 * text, so a test asks has_value() before it reads one or the other. The refusal table fixes the
 * exact wording, which the update signature errors repeat behind a "sig b64: " prefix.
 */
#include "crypto/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text_bytes.hpp"

namespace omra::crypto {
namespace {

using test::bytes_of;

TEST(Base64, EncodesAndDecodesKnownTexts) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // 0xfb 0xff splits into the six-bit values 62, 63 and 60, so that row reaches both '+' and '/'
  // as well as a single pad.
  const std::vector<Case> cases = {
      {{}, ""},
      {bytes_of("f"), "Zg=="},
      {bytes_of("fo"), "Zm8="},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg=="},
      {bytes_of("fooba"), "Zm9vYmE="},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {{0xfb, 0xff}, "+/8="},
      {{0x00, 0x00, 0x00}, "AAAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    const auto decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
}

TEST(Base64, RoundTripsEveryByteAtEveryTailLength) {
  std::vector<std::uint8_t> bytes;
  // Lengths 0 to 299 pass through all three tail lengths. The step 7 is odd, so 256 pushes in a
  // row give 256 different byte values.
  for (int i = 0; i < 300; ++i) {
    const auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(*decoded, bytes);
    bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  }
}

TEST(Base64, InputLongerThanOneEncoderPassRoundTrips) {
  // 3145733 bytes leave a tail of two, so the text has 4 * 1048578 = 4194312 symbols, the last one
  // a pad.
  std::vector<std::uint8_t> bytes(3 * (1u << 20) + 5);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
  const std::string text = base64_encode(bytes);
  EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
  const auto decoded = base64_decode(text);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(*decoded == bytes);
}

TEST(Base64, StrictDecoderRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Symbols are named by decimal byte value and offsets count from 0. A bad symbol is reported
  // ahead of a bad length, as "Zm9v\n" shows. In "Zh==" the 'h' is 33, binary 100001: the byte
  // needs only its top two bits, and the low four must be zero.
  const std::vector<Case> cases = {
      // Padding is required and must be exact.
      {"Zg", "Invalid padding."},
      {"Zm8", "Invalid padding."},
      {"Zg=", "Invalid padding."},
      {"Zg===", "Invalid padding."},
      {"Zm9v=", "Invalid padding."},
      {"====", "Invalid padding."},
      {"=", "Invalid padding."},
      // A lone symbol in the last group cannot hold a byte.
      {"Zm9vY", "Invalid input length."},
      {"Zm9vY===", "Invalid input length."},
      // URL-safe alphabet.
      {"-_8=", "Invalid symbol 45, offset 0."},
      {"+_8=", "Invalid symbol 95, offset 1."},
      // White space anywhere.
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zg==\r\n", "Invalid symbol 13, offset 4."},
      {"Zm9v\t", "Invalid symbol 9, offset 4."},
      // "=" before the end.
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Z=g=", "Invalid symbol 61, offset 1."},
      {"Zm9\xC3", "Invalid symbol 195, offset 3."},
      // Unused bits that are not zero.
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = base64_decode(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace omra::crypto
