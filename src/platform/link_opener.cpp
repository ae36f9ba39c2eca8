#include "platform/link_opener.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system_error_text.hpp"

extern char** environ;

namespace omra::platform {

namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> check_web_link(std::string_view url) {
  std::size_t rest;
  if (starts_with_ci(url, "https://"))
    rest = 8;
  else if (starts_with_ci(url, "http://"))
    rest = 7;
  else
    return std::unexpected("refusing to open `" + std::string(url) +
                           "`: only http and https links are opened");
  if (url.size() == rest || url[rest] == '/' || url[rest] == '?' || url[rest] == '#')
    return std::unexpected("refusing to open `" + std::string(url) + "`: the link has no host");
  bool control = std::any_of(url.begin(), url.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
  if (control) return std::unexpected("refusing to open a link with blanks or control characters");
  return {};
}

// Collects the exit status of every opener program started, so none is left a zombie. The
// programs normally end at once (they hand the link to the browser); one that does not is
// left to the system when the process ends.
struct DesktopLinkOpener::Reaper {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<pid_t> children;
  bool stop = false;
  std::thread thread;

  Reaper() : thread([this] { run(); }) {}
  ~Reaper() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    thread.join();
  }

  void add(pid_t pid) {
    {
      std::lock_guard lock(mutex);
      children.push_back(pid);
    }
    wake.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stop) {
      if (children.empty()) {
        wake.wait(lock, [&] { return stop || !children.empty(); });
        continue;
      }
      std::erase_if(children, [](pid_t pid) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || r < 0;
      });
      if (!children.empty())
        wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop; });
    }
  }
};

DesktopLinkOpener::DesktopLinkOpener(std::string program)
    : program_(std::move(program)), reaper_(new Reaper) {}

DesktopLinkOpener::~DesktopLinkOpener() { delete reaper_; }

std::expected<void, std::string> DesktopLinkOpener::open(std::string_view url) {
  if (auto ok = check_web_link(url); !ok) return ok;
  std::string program = program_;
  std::string link(url);
  char* argv[] = {program.data(), link.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with nothing blocked and default dispositions, whatever this process
  // has set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int err = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected("failed to open " + link + ": " + errno_text(err));
  reaper_->add(pid);
  return {};
}

LinkOpener& desktop_link_opener() {
  static DesktopLinkOpener opener;
  return opener;
}

}  // namespace omra::platform
