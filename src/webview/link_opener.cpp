/*
 * Checks an address, starts `xdg-open` on it and waits for its exit, with each failure returned as
 * text. The checks come before the spawn, so a refused address starts no process.
 */
#include "webview/link_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace omra::webview {

std::expected<void, std::string> open_with_xdg_open(const std::string& address) {
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return std::unexpected("only http and https addresses can be opened: " + address);
  }
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      return std::unexpected(std::string("address contains a space or a control character"));
    }
  }
  std::string program = "xdg-open";
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number itself, so the text is made from `rc` and not from
  // errno.
  if (rc != 0) return std::unexpected("cannot start xdg-open: " + std::string(std::strerror(rc)));
  int status = 0;
  // A signal can interrupt the wait with EINTR; waiting again reaps the child and fills `status`.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected("cannot wait for xdg-open: " + std::string(std::strerror(errno)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A child ended by a signal has no exit code and is reported as -1.
    return std::unexpected("xdg-open failed with status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {};
}

}  // namespace omra::webview
