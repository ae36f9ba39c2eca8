#include "app/app_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app/launch_options.hpp"
#include "app/paths_commands.hpp"
#include "app/system_commands.hpp"

namespace omra::app {

void register_app_commands(CommandTable& table, const CommandDeps& deps) {
  const Folders* folders = &deps.folders;
  table.add("get_paths", [folders](CommandContext&) { return get_paths(*folders); });
  table.add("get_channel", [folders](CommandContext&) { return get_channel(*folders); });
  table.add(
      "set_channel", args(arg<std::string>("channel")),
      [folders](CommandContext&, std::string channel) { return set_channel(*folders, channel); });
  table.add("get_launch_options", [folders, memory = deps.memory_status](CommandContext&) {
    return get_launch_options(*folders, memory());
  });
  table.add("set_launch_options",
            args(arg<std::optional<std::uint32_t>>("maxHeapMb"), arg<std::string>("extraJvmArgs"),
                 arg<std::string>("wrapperCommand")),
            [folders](CommandContext&, std::optional<std::uint32_t> max_heap, std::string extra,
                      std::string wrapper) {
              return set_launch_options(*folders, max_heap, extra, wrapper);
            });
  table.add("check_windows_supported", [version = deps.windows_version](CommandContext&) {
    return check_windows_supported(version());
  });
  table.add("open_subportal", [links = &deps.links, config = &deps.config](CommandContext&) {
    return open_subportal(*links, *config);
  });
}

}  // namespace omra::app
