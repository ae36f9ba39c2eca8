#include "platform/name_case.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace omra::platform {

std::string name_case_key(std::string_view name) {
  // The invariant upper case without linguistic casing is the table the file system and
  // CompareStringOrdinal use. Only valid UTF-8 is widened: other bytes would all become
  // U+FFFD and compare equal to each other.
  std::wstring wide = win::widen(name);
  if (wide.empty() || win::narrow(wide) != name) return std::string(name);
  const int size = static_cast<int>(wide.size());
  std::wstring upper(wide.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), size, upper.data(),
                      size, nullptr, nullptr, 0) != size)
    return std::string(name);
  return win::narrow(upper);
}

}  // namespace omra::platform
