/*
 * Runs upload_skin against a fake site that records what it receives. Small PNGs are built in
 * memory and handed to the call, and the outcome is compared with the returned JSON and with the
 * raw request that reached the server. The fixture's t holds the profile, key store and config,
 * and site holds the server, so a test first stores just the state it needs. Failures are compared
 * as exact texts, because the text shows which step stopped the upload.
 */
#include "account/skin_upload.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "account/request_signature.hpp"
#include "account/skin_png.hpp"
#include "account_test_env.hpp"
#include "crypto/digest.hpp"

namespace omra::account {
namespace {

using testing::fixed_time;
using testing::rfc8032_public_b64;
using Bytes = std::vector<std::uint8_t>;

// Appends v with its highest byte first, the order PNG uses for numbers: 64 becomes 00 00 00 40.
void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// type must hold at least four characters. The length field counts the data alone, while the CRC
// covers type and data, so the two are joined in body before crc32 runs.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG with a text chunk, rows unfiltered.
Bytes rgba_png(std::uint32_t width, std::uint32_t height) {
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    // A row starts with its filter byte, 0 for none, so a 64×64 image gives 64 * (1 + 64 * 4) =
    // 16448 raw bytes.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < width; ++x) {
      raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                             0x80, static_cast<std::uint8_t>(x ^ y)});
    }
  }
  // size goes in as the room available and comes back as the bytes written, so packed is cut to it
  // before it becomes the IDAT data.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // Bit depth 8 and colour type 6 (RGBA), then the standard compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

using SkinUploadTest = testing::SignedInSiteTest;

TEST_F(SkinUploadTest, PostsTheNormalisedPngSignedTwiceOverOneTimeStamp) {
  t.store_seed(testing::rfc8032_seed());
  t.store_profile("Ivan");
  const Bytes input = rgba_png(64, 64);
  const auto normalised = normalize_skin_png(input);
  ASSERT_TRUE(normalised);
  const std::string sent(normalised->begin(), normalised->end());
  // If normalising left the input as it was, the checks below could not tell which of the two had
  // been sent.
  ASSERT_NE(sent, std::string(input.begin(), input.end()));

  auto result = upload_skin(t.env, input);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"username":"Ivan","sha256":")" +
                         crypto::digest_hex(crypto::DigestAlgorithm::sha256, sent) +
                         R"(","model":"classic","size_bytes":)" + std::to_string(sent.size()) +
                         "}");

  const auto r = site.server().requests().back();
  // Both signatures cover the same method, path, time and body, this one with the request key and
  // the next with the device key.
  const auto mac =
      request_mac(test::test_request_key_hex, "POST", "/api/skins/upload", fixed_time, sent);
  const auto sig = sign_with_device_key(DeviceKey(testing::rfc8032_seed()), "POST",
                                        "/api/skins/upload", fixed_time, sent);
  ASSERT_TRUE(mac);
  // Comparing the raw text also fixes the header order, and shows X-Launcher-TS and X-TS carrying
  // the same time.
  EXPECT_EQ(r.raw, "POST /api/skins/upload HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(site.server().port()) +
                       "\r\nUser-Agent: QuillmoorLauncher/0.1.24\r\nContent-Type: image/png\r\n"
                       "X-Launcher-TS: 1700000000\r\nX-Launcher-Sig: " +
                       *mac + "\r\nX-User: Ivan\r\nX-TS: 1700000000\r\nX-Sig: " + sig +
                       "\r\nContent-Length: " + std::to_string(sent.size()) + "\r\n\r\n" + sent);
  EXPECT_EQ(test::check_launcher_mac(r), std::nullopt);
  EXPECT_EQ(test::check_device_signature(r, rfc8032_public_b64), std::nullopt);
}

// Nothing is stored beforehand, so every case also lacks a profile, and an image error can win
// only by being checked first. The 40000 zero bytes are no PNG either, which puts the size check
// before the format check.
TEST_F(SkinUploadTest, TheFileIsCheckedBeforeTheProfileAndTheProfileBeforeTheKey) {
  struct Case {
    const char* name;
    Bytes png;
    std::string text;
  } cases[] = {
      {"too big", Bytes(40000, 0), "PNG слишком большой (>32 КБ)"},
      {"not a PNG", Bytes{1, 2, 3}, "Это не PNG-файл"},
      {"wrong size", rgba_png(64, 48), "Скин должен быть 64×64 или 64×32, а у тебя 64×48"},
      {"valid, signed out", rgba_png(64, 32), "профиль не найден — войди заново"},
  };
  for (const auto& c : cases) {
    auto result = upload_skin(t.env, c.png);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.text) << c.name;
  }
  EXPECT_EQ(site.server().request_count(), 0u);
  // An absent key store shows that the failed calls did not get as far as making a key.
  EXPECT_FALSE(std::filesystem::exists(t.keystore()));
}

// An empty text marks the case that must succeed. The column in a decoding error tells where
// parsing stopped: -1 ends at column 56, 1.5 one further at 57, and a missing field is reported at
// the closing brace, column 41.
TEST_F(SkinUploadTest, AnswerKinds) {
  t.store_seed(testing::rfc8032_seed());
  t.store_profile("Ivan");
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {403, "nope", "server status 403: nope"},
      {200, "", "decoding: upload_skin: EOF while parsing a value at line 1 column 0"},
      {200, R"({"username":"a","sha256":"h","model":"m","size_bytes":-1})",
       "decoding: upload_skin: invalid value: integer `-1`, expected u64 at line 1 column 56"},
      {200, R"({"username":"a","sha256":"h","model":"m","size_bytes":1.5})",
       "decoding: upload_skin: invalid type: floating point `1.5`, expected u64 at line 1 column "
       "57"},
      {200, R"({"username":"a","sha256":"h","model":"m"})",
       "decoding: upload_skin: missing field `size_bytes` at line 1 column 41"},
      {200, R"({"size_bytes":9,"model":"slim","sha256":"h","username":"Other","x":null})", ""},
  };
  for (const auto& c : cases) {
    site.set_interceptor([&](const test::RecordedRequest&) {
      return std::optional(test::FakeResponse::text(c.status, c.body));
    });
    auto result = upload_skin(t.env, rgba_png(64, 64));
    if (c.text.empty()) {
      ASSERT_TRUE(result) << result.error();
      // Fields come back in a fixed order whatever order the site used, the unknown x is dropped,
      // and the name is the site's Other, not the stored Ivan.
      EXPECT_EQ(*result, R"({"username":"Other","sha256":"h","model":"slim","size_bytes":9})");
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error(), c.text);
    }
  }

  // Done last because it spoils the config for later uploads. The loop has already sent requests,
  // so the count is taken here and must not move: a key that is not hex stops the call before
  // sending.
  t.env.config.request_key_hex = "zz";
  const auto before = site.server().request_count();
  auto no_key = upload_skin(t.env, rgba_png(64, 64));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "crypto: hmac key hex: Invalid character 'z' at position 0");
  EXPECT_EQ(site.server().request_count(), before);
}

}  // namespace
}  // namespace omra::account
