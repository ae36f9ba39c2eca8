#include "platform/name_case.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace omra::platform {

namespace {

std::string ascii_upper(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string name_case_key(std::string_view name) {
  // The invariant upper case without linguistic casing is the table the file system and
  // CompareStringOrdinal use. Only valid UTF-8 is widened: other bytes would all become
  // U+FFFD and compare equal to each other, so such a name keeps them and folds its ASCII.
  std::wstring wide = win::widen(name);
  if (wide.empty() || win::narrow(wide) != name) return ascii_upper(name);
  const int size = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), size, upper.data(), size,
                      nullptr, nullptr, 0) != size)
    return ascii_upper(name);
  return win::narrow(upper);
}

}  // namespace omra::platform
