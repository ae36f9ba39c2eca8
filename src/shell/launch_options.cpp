/*
 * Serves the two launch-option commands and computes the automatic heap size. Both commands find
 * the data folder first and work on the settings in its root; reading adds the memory figures,
 * writing normalises the input before it is saved.
 */
#include "shell/launch_options.hpp"

#include <algorithm>

#include "shell/settings_store.hpp"
#include "text/unicode_text.hpp"

namespace omra::shell {

std::string serialize_launch_options(const LaunchOptions& options) {
  return json::to_json(options);
}

namespace {

constexpr std::uint64_t mib = 1048576;

// The bounds lie between the usual memory sizes, so a machine that reports a little less than it
// has keeps its tier: 7900 and 8192 both give 4096.
std::uint64_t tier_for(std::uint64_t total_mb) {
  if (total_mb < 4096) return 2048;
  if (total_mb < 7168) return 3072;
  if (total_mb < 11264) return 4096;
  if (total_mb < 15360) return 5120;
  if (total_mb < 23552) return 6144;
  if (total_mb < 32768) return 7168;
  return 8192;
}

}  // namespace

AutoHeap auto_heap_from_ram(const platform::MemoryStatus& status) {
  std::uint64_t total = status.total_bytes ? *status.total_bytes / mib : 8192;
  std::uint64_t available = status.available_bytes ? *status.available_bytes / mib : total / 2;
  // The comparison keeps the unsigned subtraction from wrapping. With 16384 total and 9024
  // available the budget is 8000 * 60 / 100 = 4800, which undercuts the tier of 6144.
  std::uint64_t budget = available < 1024 ? 0 : (available - 1024) * 60 / 100;
  // The floor is applied last and beats the budget: 2024 available gives a budget of 600, yet the
  // heap is 2048.
  std::uint64_t heap = std::max<std::uint64_t>(std::min(tier_for(total), budget), 2048);
  return {total, heap};
}

AutoHeap auto_heap_from_ram() { return auto_heap_from_ram(platform::read_memory_status()); }

CommandResult get_launch_options(const Folders& folders, const platform::MemoryStatus& memory) {
  auto paths = folders.launcher_dirs();
  if (!paths) return std::unexpected(paths.error());
  formats::Settings s = load_settings(paths->root);
  AutoHeap heap = auto_heap_from_ram(memory);
  // Filled by position, so the order must follow the struct; swapping neighbours of the same type
  // would still compile.
  LaunchOptions out{heap.total_ram_mb, heap.auto_heap_mb, s.max_heap_mb, s.extra_jvm_args,
                    s.wrapper_command};
  return serialize_launch_options(out);
}

CommandResult set_launch_options(const Folders& folders, std::optional<std::uint32_t> max_heap_mb,
                                 const std::string& extra_jvm_args,
                                 const std::string& wrapper_command) {
  auto paths = folders.launcher_dirs();
  if (!paths) return std::unexpected(paths.error());
  auto saved = update_settings(paths->root, [&](formats::Settings& s) {
    // A size that is too small is stored as none, not raised to the minimum: 512 becomes
    // automatic, 1024 is kept.
    s.max_heap_mb = max_heap_mb && *max_heap_mb >= min_heap_mb ? max_heap_mb : std::nullopt;
    s.extra_jvm_args = std::string(text::trim_white_space(extra_jvm_args));
    s.wrapper_command = std::string(text::trim_white_space(wrapper_command));
  });
  if (!saved) return std::unexpected(saved.error());
  return null_result();
}

}  // namespace omra::shell
