// The system's own steps of the atomic writes of file_io.hpp; the writes themselves, the same
// on every system, are in atomic_write.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_io.hpp"

namespace omra::platform::detail {

// `bytes` into `fd`, the freshly created `temp`, flushed to disk, closed and renamed onto
// `path`. On failure `temp` is removed.
std::expected<void, std::error_code> fill_and_replace(UniqueFd fd,
                                                      const std::filesystem::path& temp,
                                                      const std::filesystem::path& path,
                                                      std::string_view bytes);

// Removes a file or link at `path` (a link itself, not what it names); nothing there is no
// error, and a folder is never removed: its error is answered.
std::expected<void, std::error_code> remove_file_only(const std::filesystem::path& path);

}  // namespace omra::platform::detail
