// What the command bodies are built with. Features take what they need from here when they
// register their commands; tests and harness programs put in their own folders and fakes.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "config/config.hpp"
#include "platform/link_opener.hpp"
#include "platform/memory_status.hpp"
#include "platform/os_version.hpp"
#include "runtime/runtime.hpp"
#include "shell/folders.hpp"

namespace omra::shell {

struct CommandDeps {
  const Config& config;
  const Folders& folders;
  runtime::Runtime& runtime;
  platform::LinkOpener& links;
  std::function<platform::MemoryStatus()> memory_status = platform::read_memory_status;
  std::function<std::expected<platform::WindowsVersion, std::string>()> windows_version =
      platform::read_windows_version;
};

}  // namespace omra::shell
