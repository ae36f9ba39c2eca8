// Text and error conversions at the edge of the Windows API: paths and texts cross to the
// system as UTF-16 and come back as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace omra::platform::win {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// GetLastError() in the system category.
std::error_code last_error();

}  // namespace omra::platform::win
