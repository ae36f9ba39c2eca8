#include "text/utf8_path.hpp"

#include <system_error>

#include "text/unicode_text.hpp"

namespace omra::text {

namespace {

std::u8string_view as_u8(std::string_view s) {
  return {reinterpret_cast<const char8_t*>(s.data()), s.size()};
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
  const std::string valid = lossy_utf8(utf8);
  return std::filesystem::path(as_u8(valid));
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  // The native form is UTF-16; its conversion throws on an unpaired surrogate, so the units
  // go through the lossy UTF-16 reader instead.
  const std::wstring& native = path.native();
  std::string bytes;
  bytes.reserve(native.size() * 2);
  for (wchar_t unit : native) {
    bytes += static_cast<char>(static_cast<unsigned>(unit) & 0xFF);
    bytes += static_cast<char>((static_cast<unsigned>(unit) >> 8) & 0xFF);
  }
  return utf16le_to_utf8(bytes);
#else
  return lossy_utf8(path.native());
#endif
}

}  // namespace omra::text
