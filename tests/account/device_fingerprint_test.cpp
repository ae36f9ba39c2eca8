#include "account/device_fingerprint.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/digest.hpp"

namespace omra::account {
namespace {

platform::CpuidLeaves leaves(const char* vendor, std::uint32_t max_leaf, std::uint32_t signature) {
  platform::CpuidLeaves l;
  std::memcpy(l.vendor.data(), vendor, 12);
  l.max_leaf = max_leaf;
  l.signature = signature;
  return l;
}

TEST(FingerprintPieces, MachineIdIsTrimmedOfUnicodeWhiteSpace) {
  struct Case {
    std::optional<std::string> raw;
    std::string piece;
  } cases[] = {
      {std::nullopt, ""},
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {" \t abc \r\n", "abc"},
      {"\xC2\xA0"
       "abc"
       "\xE3\x80\x80",
       "abc"},  // no-break space, ideographic space
      {"\xE2\x80\xA8"
       "a b"
       "\xC2\x85",
       "a b"},  // line separator, next line; inner blank kept
      {"\xE2\x80\x8B"
       "abc",
       "\xE2\x80\x8B"
       "abc"},         // zero-width space is not white space
      {"ab\xFF", ""},  // not UTF-8
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_id_piece(c.raw), c.piece) << c.piece;
}

TEST(FingerprintPieces, VolumeSerialIsEightUpperCaseDigits) {
  EXPECT_EQ(volume_serial_piece(std::nullopt), "");
  EXPECT_EQ(volume_serial_piece(0x0000ABCDu), "0000ABCD");
  EXPECT_EQ(volume_serial_piece(0xDEADBEEFu), "DEADBEEF");
  EXPECT_EQ(volume_serial_piece(0u), "00000000");
}

TEST(FingerprintPieces, ProcessorLine) {
  struct Case {
    const char* vendor;
    std::uint32_t max_leaf;
    std::uint32_t signature;
    const char* piece;
  } cases[] = {
      {"GenuineIntel", 22, 0x000906EA, "GenuineIntel:6:158:10"},
      // Intel family 15 adds the extended family and model.
      {"GenuineIntel", 5, 0x00F10F41, "GenuineIntel:30:20:1"},
      // Intel family 5: base values only.
      {"GenuineIntel", 1, 0x00F50543, "GenuineIntel:5:4:3"},
      // AMD Zen 2: family 15 + 8, model 3*16 + 1.
      {"AuthenticAMD", 16, 0x00830F10, "AuthenticAMD:23:49:0"},
      // AMD family 6: the extended model is not used.
      {"AuthenticAMD", 1, 0x000306A9, "AuthenticAMD:6:10:9"},
      {"HygonGenuine", 13, 0x00900F01, "HygonGenuine:24:0:1"},
      // Any other vendor always adds both extended fields.
      {"VIA VIA VIA ", 1, 0x000306A9, "VIA VIA VIA :6:58:9"},
      // The family sum wraps at 8 bits: 15 + 255 = 270 -> 14.
      {"Other0vendor", 1, 0x0FF00F00, "Other0vendor:14:0:0"},
      // Maximum leaf 0: leaf 1 is not consulted.
      {"GenuineIntel", 0, 0x000906EA, "GenuineIntel:0:0:0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(processor_piece(leaves(c.vendor, c.max_leaf, c.signature)), c.piece) << c.piece;

  auto invalid = leaves("GenuineIntel", 1, 0x000906EA);
  invalid.vendor[0] = 0xFF;
  EXPECT_EQ(processor_piece(invalid), "InvalidVendorString:6:158:10");
  platform::CpuidLeaves none;  // no CPUID: twelve zero bytes are valid UTF-8
  EXPECT_EQ(processor_piece(none), std::string(12, '\0') + ":0:0:0");
}

TEST(FingerprintPieces, AdaptersAreSortedFirstSixBytesWithoutZeroAddresses) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(adapters_piece({}), "");
  EXPECT_EQ(adapters_piece({Bytes(6, 0), Bytes{}}), "");
  EXPECT_EQ(adapters_piece({{0x9e, 0xc0, 0x67, 0xb1, 0x15, 0xeb},
                            {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01},
                            {0, 0, 0, 0, 0, 0},
                            {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01}}),
            "02:FC:00:00:00:01,02:FC:00:00:00:01,9E:C0:67:B1:15:EB");
  // Longer addresses give their first six bytes; shorter ones are padded with zeros.
  EXPECT_EQ(adapters_piece({{1, 2, 3, 4, 5, 6, 7, 8}, {0xab, 0xcd}}),
            "01:02:03:04:05:06,AB:CD:00:00:00:00");
  // Zero in the first six bytes counts as no address, whatever follows.
  EXPECT_EQ(adapters_piece({{0, 0, 0, 0, 0, 0, 9, 9}}), "");
}

TEST(FingerprintText, FourLinesJoinedByLineFeeds) {
  platform::MachineIdentity id;
  id.machine_id = "id\n";
  id.volume_serial = 0x1234;
  id.cpu = leaves("GenuineIntel", 22, 0x000906EA);
  id.adapter_addresses = {{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};
  EXPECT_EQ(fingerprint_text(id), "id\n00001234\nGenuineIntel:6:158:10\nAA:BB:CC:DD:EE:FF");

  platform::MachineIdentity bare;
  bare.cpu = leaves("AuthenticAMD", 16, 0x00830F10);
  const std::string text = fingerprint_text(bare);
  EXPECT_EQ(text, "\n\nAuthenticAMD:23:49:0\n");
  EXPECT_EQ(fingerprint_hash(text), crypto::digest_hex(crypto::DigestAlgorithm::sha256, text));
  EXPECT_EQ(fingerprint_hash(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FingerprintText, ThisMachineGivesAStableHash) {
  const std::string a = device_fingerprint();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(device_fingerprint(), a);
}

}  // namespace
}  // namespace omra::account
