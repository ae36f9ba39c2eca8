/*
 * Both writes create a temporary file exclusively and hand its descriptor to
 * `detail::fill_and_replace`; they differ in who names the temporary and in what happens when that
 * name is taken.
 */
#include "platform/atomic_write_steps.hpp"
#include "platform/file_io.hpp"

namespace omra::platform {

namespace fs = std::filesystem;

std::expected<void, std::error_code> write_file_atomically(const fs::path& path,
                                                           std::string_view bytes, unsigned mode) {
  std::expected<UniqueFd, std::error_code> created = std::unexpected(std::error_code{});
  fs::path temp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temporary_name_beside(path);
    created = create_exclusive(temp, mode);
    // Only a taken name earns another try under a new one; any other error ends the loop at once.
    if (created || created.error() != std::errc::file_exists) break;
  }
  if (!created) return std::unexpected(created.error());
  return detail::fill_and_replace(std::move(*created), temp, path, bytes);
}

std::expected<void, std::error_code> write_file_through(const fs::path& path, const fs::path& temp,
                                                        std::string_view bytes, unsigned mode) {
  // Exclusive creation would fail on a leftover, so it is removed first.
  if (auto removed = detail::remove_file_only(temp); !removed) return removed;
  auto created = create_exclusive(temp, mode);
  if (!created) return std::unexpected(created.error());
  return detail::fill_and_replace(std::move(*created), temp, path, bytes);
}

}  // namespace omra::platform
