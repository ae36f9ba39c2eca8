/*
 * Lets callers that hold a plain argument list start a detached program and get failures as text,
 * by way of the start_detached that takes a ProcessSpec.
 */
#include "platform/self_replace.hpp"

#include <system_error>

#include "platform/process.hpp"
#include "platform/system_error_text.hpp"

namespace omra::platform {

namespace {

// The error of a detached start is the system's own code: errno here, GetLastError on Windows.
std::string error_text(int error) {
  return system_error_text(std::error_code(error, std::system_category()));
}

}  // namespace

std::expected<void, std::string> start_detached(const std::vector<std::string>& argv,
                                                const std::filesystem::path& working_dir) {
  // argv[0] is read below, so there must be one.
  if (argv.empty()) return std::unexpected(std::string("nothing to start"));
  ProcessSpec spec{argv[0], {argv.begin() + 1, argv.end()}, working_dir};
  auto started = start_detached(spec, DetachedInheritance{.standard_streams = false});
  if (started) return {};
  // An empty step means that nothing was started yet, so the program is not named. Otherwise the
  // text names program and step before the system's reason, as in "cannot start /bin/sh: execve:
  // ...".
  if (started.error().step.empty()) return std::unexpected(error_text(started.error().error));
  return std::unexpected(std::string("cannot start ") + argv[0] + ": " +
                         std::string(started.error().step) + ": " +
                         error_text(started.error().error));
}

}  // namespace omra::platform
