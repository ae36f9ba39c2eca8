// The launcher page's first state: the answers of the start-up calls that decide what its
// first frame shows (the version, whether this Windows is supported, the game folder and
// channel, the profile), collected by the host when it serves the page and written into it,
// so that the page draws them before any call has gone out. The page still makes the calls;
// their answers draw over the same state.
#pragma once

#include <array>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_table.hpp"

namespace omra::app {

// The commands whose answers the document holds, besides the version.
inline constexpr std::array<std::string_view, 3> first_state_commands = {
    "check_windows_supported", "get_paths", "get_profile"};

// The name the page asks the version under.
inline constexpr std::string_view version_query = "plugin:app|version";

struct FirstAnswer {
  std::string command;
  shell::Reply reply;
};

// {"answers":{COMMAND:{"ok":true,"value":JSON} or {"ok":false,"error":TEXT},...}}, the
// version first, then the answers in the order given.
std::string first_state_document(std::string_view version, std::span<const FirstAnswer> answers);

// Runs `first_state_commands` for window `main` through the table, all at once, and waits at
// most `limit` for them; a command that has not answered by then is left out, and the page
// waits for its own call instead.
std::vector<FirstAnswer> collect_first_answers(const shell::CommandTable& table,
                                               shell::AppHandle& app, runtime::TaskPool& pool,
                                               std::chrono::milliseconds limit);

}  // namespace omra::app
