/*
 * Turns the identity values of a machine into four text pieces, joins them with line feeds and
 * hashes the result. The piece functions only format values they are given; device_fingerprint
 * alone starts the reading of the machine. The hash depends on each byte, so padding, letter case,
 * sorting and separators are part of the format, and a change to them gives the same machine
 * another fingerprint.
 */
#include "account/device_fingerprint.hpp"

#include <algorithm>
#include <cstdio>

#include "crypto/digest.hpp"
#include "json/utf8.hpp"

namespace omra::account {

namespace {

// Follows Unicode's White_Space property, so the zero-width space U+200B is not in the set and
// stays in the id.
bool is_unicode_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes one character of valid UTF-8 at `i`; gives its length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    length = 1;
    return b;
  }
  length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. For E2 80
  // 89 the mask is 0x0F, which leaves 2; the two following bytes then give 0x80 and 0x2009, a thin
  // space.
  std::uint32_t c = b & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k)
    c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// `s` must not be empty, or size() - 1 wraps round. Steps back over continuation bytes, which have
// the form 10xxxxxx.
std::size_t start_of_last_char(std::string_view s) {
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

enum class VendorClass { intel, amd, other };

}  // namespace

std::string machine_id_piece(const std::optional<std::string>& machine_id) {
  // The check comes before any decoding, because decode_at reads as many bytes as the lead byte
  // announces.
  if (!machine_id || !json::is_valid_utf8(*machine_id)) return {};
  std::string_view s = *machine_id;
  while (!s.empty()) {
    std::size_t length = 0;
    if (!is_unicode_white_space(decode_at(s, 0, length))) break;
    s.remove_prefix(length);
  }
  while (!s.empty()) {
    std::size_t start = start_of_last_char(s);
    std::size_t length = 0;
    if (!is_unicode_white_space(decode_at(s, start, length))) break;
    s.remove_suffix(s.size() - start);
  }
  return std::string(s);
}

// A serial of 0 gives "00000000", which differs from the empty piece of an absent one; 0x1A2B
// gives "00001A2B".
std::string volume_serial_piece(std::optional<std::uint32_t> serial) {
  if (!serial) return {};
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(*serial));
  return buf;
}

std::string processor_piece(const platform::CpuidLeaves& cpu) {
  std::string vendor(reinterpret_cast<const char*>(cpu.vendor.data()), cpu.vendor.size());
  VendorClass cls = vendor == "GenuineIntel"                               ? VendorClass::intel
                    : vendor == "AuthenticAMD" || vendor == "HygonGenuine" ? VendorClass::amd
                                                                           : VendorClass::other;
  if (!json::is_valid_utf8(vendor)) vendor = "InvalidVendorString";

  unsigned family = 0, model = 0, stepping = 0;
  // Without leaf 1 there is no signature to split, and the piece ends in ":0:0:0".
  if (cpu.max_leaf != 0) {
    const std::uint32_t sig = cpu.signature;
    // For GenuineIntel with signature 0x000906EA: stepping 10, base model 14, base family 6,
    // extended model 9. The model is 9 * 16 + 14 = 158, and the piece reads
    // "GenuineIntel:6:158:10".
    stepping = sig & 0xF;
    const unsigned base_model = (sig >> 4) & 0xF;
    const unsigned base_family = (sig >> 8) & 0xF;
    const unsigned ext_model = (sig >> 16) & 0xF;
    const unsigned ext_family = (sig >> 20) & 0xFF;
    const bool known = cls != VendorClass::other;
    // The extended family counts only for base family 15 or an unknown vendor: 15 + 8 gives 23.
    // The mask keeps eight bits, so 15 + 255 gives 14.
    family = (!known || base_family == 15) ? (base_family + ext_family) & 0xFF : base_family;
    const bool extended_model =
        (cls == VendorClass::intel && (base_family == 6 || base_family == 15)) ||
        (cls == VendorClass::amd && base_family == 15) || cls == VendorClass::other;
    model = extended_model ? ext_model * 16 + base_model : base_model;
  }
  return vendor + ":" + std::to_string(family) + ":" + std::to_string(model) + ":" +
         std::to_string(stepping);
}

std::string adapters_piece(const std::vector<std::vector<std::uint8_t>>& addresses) {
  std::vector<std::string> texts;
  for (const auto& address : addresses) {
    // Zero-filled, so an address shorter than six bytes is padded with zeros, and an empty one is
    // dropped by the test below.
    std::uint8_t six[6] = {};
    std::copy_n(address.begin(), std::min<std::size_t>(6, address.size()), six);
    if (std::all_of(std::begin(six), std::end(six), [](std::uint8_t b) { return b == 0; }))
      continue;
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", six[0], six[1], six[2], six[3],
                  six[4], six[5]);
    texts.emplace_back(buf);
  }
  // Makes the piece independent of the order in which the adapters were listed.
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += ',';
    out += t;
  }
  return out;
}

std::string fingerprint_text(const platform::MachineIdentity& id) {
  return machine_id_piece(id.machine_id) + "\n" + volume_serial_piece(id.volume_serial) + "\n" +
         processor_piece(id.cpu) + "\n" + adapters_piece(id.adapter_addresses);
}

std::string fingerprint_hash(std::string_view text) {
  return crypto::digest_hex(crypto::DigestAlgorithm::sha256, text);
}

std::string device_fingerprint() {
  return fingerprint_hash(fingerprint_text(platform::read_machine_identity("/")));
}

}  // namespace omra::account
