// The options with which the Minecraft flow starts Java (`get_launch_options`,
// `set_launch_options`), and the heap size the launcher picks by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.hpp"
#include "platform/memory_status.hpp"
#include "shell/command_table.hpp"
#include "shell/folders.hpp"

namespace omra::shell {

struct LaunchOptions {
  std::uint64_t total_ram_mb = 0;
  std::uint64_t auto_heap_mb = 0;
  std::optional<std::uint32_t> max_heap_mb;  // none: automatic
  std::string extra_jvm_args;
  std::string wrapper_command;
};

std::string serialize_launch_options(const LaunchOptions& options);

struct AutoHeap {
  std::uint64_t total_ram_mb;
  std::uint64_t auto_heap_mb;
};

// A memory tier from the total, capped by 60 % of the available memory above 1 GB, at least
// 2048 MB. A total that cannot be read counts as 8192 MB, an available amount as half the
// total.
AutoHeap auto_heap_from_ram(const platform::MemoryStatus& status);
// The same for this machine.
AutoHeap auto_heap_from_ram();

// Stored heap sizes below this mean "automatic".
inline constexpr std::uint32_t min_heap_mb = 1024;

CommandResult get_launch_options(const Folders& folders, const platform::MemoryStatus& memory);
CommandResult set_launch_options(const Folders& folders, std::optional<std::uint32_t> max_heap_mb,
                                 const std::string& extra_jvm_args,
                                 const std::string& wrapper_command);

}  // namespace omra::shell

namespace omra::json {
template <>
struct Record<shell::LaunchOptions> {
  static constexpr std::string_view name = "LaunchOptions";
  static constexpr auto fields() {
    using T = shell::LaunchOptions;
    return std::make_tuple(
        required("totalRamMb", &T::total_ram_mb), required("autoHeapMb", &T::auto_heap_mb),
        optional("maxHeapMb", &T::max_heap_mb), required("extraJvmArgs", &T::extra_jvm_args),
        required("wrapperCommand", &T::wrapper_command));
  }
};
}  // namespace omra::json
