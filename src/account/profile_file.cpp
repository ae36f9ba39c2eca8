/*
 * Loads and saves one account record as JSON text, tagging each failure as `io` or `json`. Loading
 * tests for the file, reads it, checks the encoding and then parses. Saving goes the other way: it
 * serialises, makes the folder, takes a lock and replaces the file through a temporary one.
 */
#include "account/profile_file.hpp"

#include "json/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/file_lock.hpp"
#include "platform/system_error_text.hpp"

namespace omra::account {

std::string ProfileError::display() const {
  return (kind == Kind::io ? "io: " : "json: ") + detail;
}

std::filesystem::path profile_file_in(const std::filesystem::path& data_dir) {
  return data_dir / "profile.json";
}

std::expected<std::optional<formats::Profile>, ProfileError> load_profile(
    const std::filesystem::path& path) {
  // A missing file is a success holding an empty optional, so callers test two layers: the
  // expected for a failure, then the optional for an account.
  if (!platform::file_exists(path)) return std::optional<formats::Profile>{};
  auto text = platform::read_small_file(path);
  if (!text)
    return std::unexpected(
        ProfileError{ProfileError::Kind::io, platform::system_error_text(text.error())});
  // Bad encoding is caught before the parser runs and counts as `io`, which leaves `json` for
  // valid text that is no profile.
  if (!json::is_valid_utf8(*text))
    return std::unexpected(
        ProfileError{ProfileError::Kind::io, "stream did not contain valid UTF-8"});
  auto profile = formats::deserialize_profile(*text);
  if (!profile)
    return std::unexpected(ProfileError{ProfileError::Kind::json, profile.error().message});
  return std::optional<formats::Profile>{std::move(*profile)};
}

std::expected<void, ProfileError> save_profile(const std::filesystem::path& path,
                                               const formats::Profile& profile) {
  const std::string text = formats::serialize_profile_pretty(profile);
  auto io = [](const std::error_code& ec) {
    return std::unexpected(ProfileError{ProfileError::Kind::io, platform::system_error_text(ec)});
  };
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return io(ec);
  }
  // Sign-ins that finish together, in this launcher or another one beside it, save one after
  // the other (the last one's record stays), so one fixed temporary name serves every save.
  auto lock = platform::FileLock::exclusive(path);
  // The lock object lives until the function returns, so it covers both the write and the rename.
  if (!lock) return io(lock.error());
  auto temp = path;
  temp += ".tmp";
  if (auto written = platform::write_file_through(path, temp, text, 0644); !written)
    return io(written.error());
  return {};
}

}  // namespace omra::account
