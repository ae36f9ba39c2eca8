// Where the running executable lives.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace omra::platform {

// The full path of the running executable, or the system's error text.
std::expected<std::filesystem::path, std::string> current_executable_path();

}  // namespace omra::platform
