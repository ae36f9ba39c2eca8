// Starting other programs: never through a shell, with the arguments passed as they are, and
// without handing the launcher's open files and sockets to the child.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace omra::platform {

struct ProcessSpec {
  // A path, or a bare name looked up on PATH.
  std::string program;
  std::vector<std::string> args;
  // Empty: the launcher's own working folder.
  std::filesystem::path working_dir;
};

// Starts the program and leaves it to run on its own: the launcher keeps no handle and never
// waits for it, and it leaves no zombie behind. Standard input, output and error are the
// launcher's. Fails with the system's error text when the program cannot be started (also
// when it is missing or not executable, or the working folder cannot be entered).
std::expected<void, std::string> start_detached(const ProcessSpec& spec);

// Runs the program with standard input, output and error inherited and waits for it.
// Answers its exit code (128 + the signal number when a signal ended it), or the system's
// error text when it cannot be started.
std::expected<int, std::string> run_and_wait(const ProcessSpec& spec);

// Where PATH finds an executable file of this name; nothing when it does not.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace omra::platform
