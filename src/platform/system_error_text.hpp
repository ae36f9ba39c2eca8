// The display text of an operating-system error, as every "system error" answer shows it.
#pragma once

#include <string>
#include <system_error>

namespace omra::platform {

// "Not a directory (os error 20)"; errors of other categories give their message alone.
std::string system_error_text(const std::error_code& ec);
std::string errno_text(int err);

}  // namespace omra::platform
