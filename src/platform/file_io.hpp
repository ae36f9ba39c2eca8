// Whole-file writes that a reader never sees half done.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace omra::platform {

// Writes `bytes` to a temporary file in the same folder, flushes it and renames it onto
// `path`. A failure leaves the old file as it was and removes the temporary one. The error is
// the system's text. A replaced file's permission bits carry over.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

}  // namespace omra::platform
