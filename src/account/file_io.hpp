// Whole-file reads and replace-by-rename writes for the account files, with the system's
// error codes kept so that callers can show the operating system's own text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace omra::account {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` in full to `tmp` (created with `mode`, or truncated), flushes it to disk and
// renames it onto `path`, so that a reader sees the old file or the new one, never a part.
// A failure leaves `path` as it was; `tmp` may remain.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  const std::filesystem::path& tmp,
                                                  std::string_view bytes, unsigned mode);

// True when the file's metadata can be read (it exists); errors count as absent.
bool file_exists(const std::filesystem::path& path);

}  // namespace omra::account
