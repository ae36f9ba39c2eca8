// The safe unpacker on any archive bytes. The first byte picks the format, the rest is the
// archive; a 7z archive of solid LZMA2, LZMA or stored folders reaches our own 7z reader (its
// headers, the LZMA2 chunk cutter, the decoders and the positional writes), any other goes
// to libarchive. Whatever the entries say, nothing lands outside the destination: the sandbox the
// destination sits three folders deep in holds nothing else afterwards, the destination holds
// only plain files and folders, and their content stays within the byte limit.
#include <cstdint>
#include <string_view>

#include "archive/safe_extract.hpp"
#include "fuzz_check.hpp"
#include "sandbox.hpp"

namespace {

constexpr std::uint64_t limit = 64 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static omra::fuzz::Sandbox s("omra-fuzz-unpack");
  using omra::archive::Format;
  const Format formats[] = {Format::seven_zip, Format::tar_xz, Format::tar_gz};
  Format format = formats[data[0] % 3];
  s.write_archive(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  auto r = omra::archive::extract_archive(s.archive, s.dest, format, {limit});
  if (r) FUZZ_CHECK(r->bytes <= limit);
  s.check_and_clear(limit);
  return 0;
}
