// Writing the client's settings file and starting the client.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace omra::l2 {

// Writes the settings asset, byte for byte, as "system/l2.ini" in the game folder (the folder
// "system" is not created). Error: "не удалось записать l2.ini для тоннеля: {e}".
std::expected<void, std::string> write_l2_ini(const std::filesystem::path& game_dir,
                                              std::string_view asset);

// Starts the manifest's `exe` under the game folder with no arguments and the game folder as
// its working folder, and leaves it running. Errors: "клиент не найден: {path}" and
// "не удалось запустить l2.exe: {e}".
std::expected<void, std::string> start_l2_client(const std::filesystem::path& game_dir,
                                                 std::string_view exe);

}  // namespace omra::l2
