// Replacing the running launcher's executable with a downloaded one on a POSIX system.
//
// The swap runs in a shell script of its own, outside the launcher process: it waits until
// the launcher has exited, keeps the old executable as "{name}.old" (the backup of the last
// update, a second link to it or a copy), renames the downloaded file onto the launcher's
// name in one step, logs every step to `swap.log` in the launcher folder, starts the new
// launcher and deletes itself. The launcher's name is never without a whole file, whenever
// the script is ended. A step that keeps failing is given up after 10 tries, leaving the old
// launcher in place.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace omra::platform {

#ifndef _WIN32
inline constexpr std::string_view swap_script_name = "swap.sh";
inline constexpr std::string_view swap_log_name = "swap.log";

// The script's text. It takes every name and number as a positional argument and uses them
// only inside double quotes, behind "./", so no file name can become shell syntax or an
// option: $1 the launcher's file name, $2 the downloaded file's name, $3 the launcher's
// process id, $4 the seconds to wait for it to exit, $5 the seconds between tries.
std::string_view posix_swap_script();

struct SelfReplace {
  // Holds both files; the script's working folder.
  std::filesystem::path folder;
  // Plain file names inside `folder`.
  std::filesystem::path exe_name;
  std::filesystem::path staged_name;
  // The process whose end the script waits for: the running launcher.
  pid_t launcher_pid = 0;
  // When the launcher is still running after this long, the script leaves everything as it
  // is: a running launcher keeps its file.
  int wait_seconds = 30;
  int retry_pause_seconds = 2;
};

// Gives the downloaded file the running executable's permission bits (a download is not
// executable), writes `swap.sh` into the folder (replacing an earlier one) and starts it with
// /bin/sh in a session of its own, detached: the intermediate process ends at once, so the
// script is not the launcher's child and outlives it. Its standard streams are /dev/null and
// it inherits no open file of the launcher. Fails with the system error's text.
std::expected<void, std::string> start_self_replace(const SelfReplace& plan);
#endif

// Starts `argv` (argv[0] a full path) in `working_dir` the way `start_self_replace` starts
// the script: new session, detached, standard streams on /dev/null, no inherited files,
// default signal handling. On Windows (where the swap is a batch file that "cmd.exe" "/c"
// runs) the program gets no console window, its standard streams are connected to nothing,
// no handle of the launcher is inherited and both handles of the started process are closed
// at once. Fails when the program could not be started, with the step and the system error's
// text.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv,
                                                const std::filesystem::path& working_dir);

}  // namespace omra::platform
