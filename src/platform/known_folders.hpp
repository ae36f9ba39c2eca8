// The user's folders that the system names.
#pragma once

#include <filesystem>
#include <optional>

namespace omra::platform {

// The folder for the user's roaming application data: $XDG_DATA_HOME when it is an absolute
// path, else the home folder's ".local/share". None when no home folder is known. On Windows:
// the roaming application-data known folder, none when the system cannot give it.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace omra::platform
