/*
 * Binds command names and their typed arguments to the functions that do the work. The handlers
 * run long after registration, so they keep pointers into `deps` or copies of its callables, and
 * the objects pointed to must outlive the table's use.
 */
#include "app/app_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app/paths_commands.hpp"
#include "app/system_commands.hpp"
#include "shell/launch_options.hpp"

namespace omra::app {

void register_app_commands(shell::CommandTable& table, const shell::CommandDeps& deps) {
  const shell::Folders* folders = &deps.folders;
  table.add("get_paths", [folders](shell::CommandContext&) { return get_paths(*folders); });
  table.add("get_channel", [folders](shell::CommandContext&) { return get_channel(*folders); });
  table.add("set_channel", shell::args(shell::arg<std::string>("channel")),
            [folders](shell::CommandContext&, std::string channel) {
              return set_channel(*folders, channel);
            });
  // The memory query is copied into the handler and called per request, so the answer reflects
  // memory at that moment rather than at registration.
  table.add("get_launch_options", [folders, memory = deps.memory_status](shell::CommandContext&) {
    return shell::get_launch_options(*folders, memory());
  });
  // The argument list follows the handler's parameters after the context, in order and type; an
  // empty heap size is passed on as an empty optional, not as zero.
  table.add("set_launch_options",
            shell::args(shell::arg<std::optional<std::uint32_t>>("maxHeapMb"),
                        shell::arg<std::string>("extraJvmArgs"),
                        shell::arg<std::string>("wrapperCommand")),
            [folders](shell::CommandContext&, std::optional<std::uint32_t> max_heap,
                      std::string extra, std::string wrapper) {
              return shell::set_launch_options(*folders, max_heap, extra, wrapper);
            });
  table.add("check_windows_supported", [version = deps.windows_version](shell::CommandContext&) {
    return check_windows_supported(version());
  });
  // Holds the addresses of the link opener and the configuration, so the portal address is read
  // when the command runs.
  table.add("open_subportal", [links = &deps.links, config = &deps.config](shell::CommandContext&) {
    return open_subportal(*links, *config);
  });
}

}  // namespace omra::app
