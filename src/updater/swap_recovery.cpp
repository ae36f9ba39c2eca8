#include "updater/swap_recovery.hpp"

#include <system_error>

#include "platform/file_io.hpp"
#include "platform/stale_temporaries.hpp"
#include "platform/system_error_text.hpp"
#include "updater/update_install.hpp"
#include "updater/updater_log.hpp"

namespace omra::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view backup_suffix = ".old";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool is_missing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

std::expected<void, UpdateError> rename_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(UpdateError::file(platform::system_error_text(ec)));
  (void)platform::sync_folder(to.parent_path());
  return {};
}

}  // namespace

fs::path intended_launcher_name(const fs::path& running_name) {
  const fs::path::string_type& name = running_name.native();
  const fs::path::string_type suffix = fs::path(backup_suffix).native();
  if (name.size() > suffix.size() && name.ends_with(suffix))
    return fs::path(name.substr(0, name.size() - suffix.size()));
  return running_name;
}

std::expected<SwapRecovery, UpdateError> recover_half_done_swap(const fs::path& folder,
                                                                const fs::path& exe_name,
                                                                const fs::path& staged_name) {
  const fs::path exe = folder / exe_name;
  fs::path backup = folder / exe_name;
  backup += backup_suffix;
  const fs::path staged = folder / staged_name;
  if (!is_missing(exe) || !is_file(backup)) return SwapRecovery::nothing_to_do;

  if (is_file(staged)) {
    std::error_code ec;
    const auto mode = fs::status(backup, ec).permissions();
    if (!ec) fs::permissions(staged, mode, ec);
    if (ec) return std::unexpected(UpdateError::file(platform::system_error_text(ec)));
    if (auto moved = rename_into_place(staged, exe); !moved) return std::unexpected(moved.error());
    updater_log().warn(
        "finished a launcher swap that was ended half-way: the staged file is in place");
    return SwapRecovery::finished;
  }
  if (auto moved = rename_into_place(backup, exe); !moved) return std::unexpected(moved.error());
  updater_log().warn("a launcher swap was ended half-way: the backup is back in place");
  return SwapRecovery::rolled_back;
}

void recover_launcher_folder(const fs::path& running_exe) {
  if (!running_exe.has_parent_path() || !running_exe.has_filename()) return;
  const fs::path folder = running_exe.parent_path();
  auto recovered = recover_half_done_swap(folder, intended_launcher_name(running_exe.filename()),
                                          fs::path(pending_launcher_name));
  if (!recovered)
    updater_log().error("a half-done launcher swap could not be finished: {}",
                        recovered.error().display());
  (void)platform::remove_stale_temporaries(folder);
}

}  // namespace omra::updater
