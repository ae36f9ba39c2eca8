// The page commands of the launcher's self-update: `check_for_update` and `install_update`.
#pragma once

#include <expected>
#include <string>

#include "formats/update_manifest.hpp"
#include "json/value.hpp"
#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"
#include "updater/update_install.hpp"

namespace omra::updater {

// The `info` argument, read by the update information's own reader.
std::expected<formats::UpdateInfo, std::string> read_update_info_arg(const json::Value& v);

// The body of `install_update`: the install's error text, or null in the rare case that the
// process did not end (only when `env.exit_process` returns).
shell::CommandResult install_update_command(const formats::UpdateInfo& info, const InstallEnv& env);

void register_updater_commands(shell::CommandTable& table, const shell::CommandDeps& deps);

}  // namespace omra::updater
