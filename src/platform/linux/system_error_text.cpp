/*
 * Turns error codes into text, adding the number for system and generic codes only: on Linux,
 * errno 2 gives "No such file or directory (os error 2)".
 */
#include "platform/system_error_text.hpp"

namespace omra::platform {

std::string system_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

std::string errno_text(int err) {
  return system_error_text(std::error_code(err, std::system_category()));
}

}  // namespace omra::platform
