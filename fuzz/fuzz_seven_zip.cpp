// Our own 7z reader past its checksums. A mutated 7z archive almost always breaks the start
// header's or the next header's CRC, and then the reader declines at once; here the input is
// the archive's parts and the target puts them together with every CRC right, so mutations
// reach the header parser, the planner, the decoders and the writes.
//
// Input: one flag byte, the header length (two bytes, little-endian), the packed streams,
// then the header bytes. Flag bit 0 stores the header in a copy-coded folder behind an
// encoded header, with that folder's CRC computed too. The same checks as for any unpacking
// hold afterwards: nothing outside the destination, only plain files and folders, nothing
// over the byte limit.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/safe_extract.hpp"
#include "fuzz_check.hpp"
#include "sandbox.hpp"

namespace {

// Large enough for an LZMA2 folder of several pieces (each at least 2 MiB) to be decoded.
constexpr std::uint64_t limit = 6u << 20;

std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The format's variable-length number, in its longest form (a 0xFF byte and eight more).
void put_number(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(0xFF));
  put_le(out, v, 8);
}

// An encoded header whose one folder stores `plain` uncompressed at `pack_pos`.
std::string stored_header(std::string_view plain, std::uint64_t pack_pos) {
  std::string h("\x17\x06", 2);
  put_number(h, pack_pos);
  put_number(h, 1);
  h.push_back('\x09');
  put_number(h, plain.size());
  h.append("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C", 9);
  put_number(h, plain.size());
  h.append("\x0A\x01", 2);
  put_le(h, crc(plain), 4);
  h.append("\x00\x00", 2);
  return h;
}

std::string assemble(std::string_view input) {
  std::uint8_t flags = static_cast<std::uint8_t>(input[0]);
  std::size_t header_size =
      static_cast<std::uint8_t>(input[1]) | (static_cast<std::size_t>(input[2]) & 0xFF) << 8;
  std::string_view rest = input.substr(3);
  if (header_size > rest.size()) header_size = rest.size();
  std::string packed(rest.substr(0, rest.size() - header_size));
  std::string header(rest.substr(rest.size() - header_size));
  if (flags & 1) {
    std::uint64_t at = packed.size();
    packed += header;
    header = stored_header(header, at);
  }
  std::string tail;
  put_le(tail, packed.size(), 8);
  put_le(tail, header.size(), 8);
  put_le(tail, crc(header), 4);
  std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  put_le(out, crc(tail), 4);
  out += tail;
  out += packed;
  out += header;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static omra::fuzz::Sandbox s("omra-fuzz-seven-zip");
  s.write_archive(assemble(std::string_view(reinterpret_cast<const char*>(data), size)));
  auto r =
      omra::archive::extract_archive(s.archive, s.dest, omra::archive::Format::seven_zip, {limit});
  if (r) FUZZ_CHECK(r->bytes <= limit);
  s.check_and_clear(limit);
  return 0;
}
