// Starting other programs: never through a shell, with the arguments passed as they are, and
// without handing the launcher's open files and sockets to the child.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omra::platform {

struct ProcessSpec {
  // A path, or a bare name looked up on PATH.
  std::string program;
  std::vector<std::string> args;
  // Empty: the launcher's own working folder.
  std::filesystem::path working_dir;
};

// What a detached program is given of the launcher. Always: its environment, and default
// handling of every signal with none blocked; never: an open file beyond the standard
// streams. The working folder is the spec's.
struct DetachedInheritance {
  // Standard input, output and error: the launcher's, or /dev/null (NUL on Windows) for a
  // program that must not write into the launcher's terminal or log after the launcher is
  // gone.
  bool standard_streams = true;
};

// Why a detached start failed: the step that failed ("chdir", "execve", ...; empty for a
// failure of the launcher's own side, before anything was started) and its errno (on Windows
// the step is "CreateProcessW" and the error the system's error code).
struct DetachedStartFailure {
  std::string_view step;
  int error = 0;
};

// Starts the program and leaves it to run on its own, in a session of its own: the launcher
// keeps no handle and never waits for it, and it leaves no zombie behind. On Windows every
// program is started without a console window (CREATE_NO_WINDOW) and inherits only its
// standard streams. A program that is
// missing or not executable fails at "execve", a working folder that cannot be entered at
// "chdir".
std::expected<void, DetachedStartFailure> start_detached(const ProcessSpec& spec,
                                                         const DetachedInheritance& inheritance);

// The same with the launcher's standard streams. Fails with the system's error text.
std::expected<void, std::string> start_detached(const ProcessSpec& spec);

#ifndef _WIN32
// Starts `program` (a path) through posix_spawn with the launcher's environment, in
// `working_dir` when it is not empty, with standard output and error on `stdout_fd` and
// `stderr_fd` when they are not -1, every descriptor from 3 up closed and the signals and
// their mask reset. Answers the child's pid, or the errno of the failed start.
std::expected<int, int> spawn_child(const std::string& program, char* const argv[],
                                    const std::filesystem::path& working_dir, int stdout_fd = -1,
                                    int stderr_fd = -1);

// The exit code of a status `waitpid` gave: the code of a program that exited, 128 + the
// signal number of one a signal ended, -1 otherwise.
int exit_code_of(int wait_status);

// Sets an environment variable on the launcher's own process for the libraries in it and the
// helper processes they start themselves (the web view's), which must not reach the programs
// the launcher starts: every start here (`start_detached`, `spawn_child` and what is built on
// them) passes on the environment without it, as long as it still holds this value. Call it
// before other threads read the environment.
void set_own_environment_variable(const std::string& name, const std::string& value);

// The environment a started program gets: the launcher's, less the variables set with
// `set_own_environment_variable`; `pointers` ends with a null for execve.
struct ChildEnvironment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
};
ChildEnvironment child_environment();
#endif

// The command line Windows programs split back into exactly `argv` by the usual rules: an
// argument with a blank, a tab or a quote (or an empty one) is quoted, a quote in it is
// escaped with a backslash, and backslashes are doubled where a quote follows them.
std::string windows_command_line(const std::vector<std::string>& argv);

// Runs the program with standard input, output and error inherited and waits for it.
// Answers its exit code (128 + the signal number when a signal ended it), or the system's
// error text when it cannot be started.
std::expected<int, std::string> run_and_wait(const ProcessSpec& spec);

// Where PATH finds an executable file of this name; nothing when it does not. On Windows a
// name without an extension is also tried with ".exe" and ".com".
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace omra::platform
