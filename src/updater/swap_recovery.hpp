// What a launcher swap that was ended half-way leaves, and how it is finished. The swap
// scripts of earlier releases moved the launcher to its backup name and only then the
// downloaded file onto the launcher's name: ended between the two moves, they left the
// backup and the staged file and no launcher. Whoever finds the folder so (the next start,
// through the backup, or the next update install) puts a launcher back: the staged file
// when it is there (it is written only whole and after its signature was checked), the
// backup otherwise.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "updater/update_error.hpp"

namespace omra::updater {

enum class SwapRecovery { nothing_to_do, finished, rolled_back };

// For the launcher `exe_name` in `folder` and the staged file `staged_name`: when the
// launcher is missing and its backup ("{exe_name}.old") is there, renames the staged file
// (given the backup's permissions) onto the launcher's name, or the backup when no staged
// file is there. A rename that fails is a file error.
std::expected<SwapRecovery, UpdateError> recover_half_done_swap(
    const std::filesystem::path& folder, const std::filesystem::path& exe_name,
    const std::filesystem::path& staged_name);

// The name the launcher is meant to have when it runs as `running_name`: a launcher started
// through its backup (the only file a half-done swap left) is meant to be the name without
// ".old".
std::filesystem::path intended_launcher_name(const std::filesystem::path& running_name);

// At start-up, for the running executable's path: finishes or rolls back a half-done swap in
// its folder and removes the stale temporaries there. Failures are logged, never fatal.
void recover_launcher_folder(const std::filesystem::path& running_exe);

}  // namespace omra::updater
