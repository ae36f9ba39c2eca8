/*
 * Reads the processor's CPUID leaves and parses two kinds of text, a file system UUID and a
 * hardware address, into numbers. Both parsers rely on hex_value, whose -1 marks a character that
 * is no hexadecimal digit, and refuse the whole text when they meet one.
 */
#include "platform/machine_identity.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace omra::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CpuidLeaves read_cpuid() {
  CpuidLeaves leaves;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  leaves.max_leaf = eax;
  // In the order EBX, EDX, ECX the twelve bytes spell the vendor's name, such as "GenuineIntel".
  std::memcpy(leaves.vendor.data(), &ebx, 4);
  std::memcpy(leaves.vendor.data() + 4, &edx, 4);
  std::memcpy(leaves.vendor.data() + 8, &ecx, 4);
  if (leaves.max_leaf != 0) {
    __cpuid(1, eax, ebx, ecx, edx);
    leaves.signature = eax;
  }
#endif
  return leaves;
}

std::optional<std::uint32_t> volume_serial_from_uuid(std::string_view uuid) {
  std::string digits;
  for (char c : uuid) {
    if (c == '-') continue;
    if (hex_value(c) < 0) return std::nullopt;
    digits += c;
  }
  if (digits.size() < 8) return std::nullopt;
  // "01D9ABCD12345678" gives 0x12345678, while "ABCD-1234" gives 0xABCD1234.
  std::string_view pick = digits.size() == 16 ? std::string_view(digits).substr(8)
                                              : std::string_view(digits).substr(0, 8);
  std::uint32_t value = 0;
  for (char c : pick) value = value << 4 | static_cast<std::uint32_t>(hex_value(c));
  return value;
}

std::optional<std::vector<std::uint8_t>> parse_hardware_address(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::uint8_t> bytes;
  if (text.empty()) return bytes;
  // A group takes three places, two digits and a colon: for "aa:bb" i is 0, then 3, where i + 2
  // equals the size 5 and the bytes are returned. A trailing colon, as in "aa:", brings i to 3
  // with no digits left and is refused.
  for (std::size_t i = 0;; i += 3) {
    if (i + 2 > text.size()) return std::nullopt;
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    if (i + 2 == text.size()) return bytes;
    if (text[i + 2] != ':') return std::nullopt;
  }
}

}  // namespace omra::platform
