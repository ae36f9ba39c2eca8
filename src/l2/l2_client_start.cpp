/*
 * Puts the client's settings file in place and launches the client, each as a single step that
 * turns a failure into text ready for display. The two share no state, and starting does not look
 * at the settings file, so a caller that wants new settings used has to write them first.
 */
#include "l2/l2_client_start.hpp"

#include <cerrno>

#include "l2/l2_paths.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/system_error_text.hpp"
#include "shell/folders.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

std::expected<void, std::string> write_l2_ini(const fs::path& game_dir, std::string_view asset) {
  static constexpr const char* prefix = "не удалось записать l2.ini для тоннеля: ";
  fs::path path = game_dir / "system" / "l2.ini";
  if (auto written = platform::write_file_atomically(path, asset); !written)
    return std::unexpected(prefix + platform::system_error_text(written.error()));
  return {};
}

std::expected<void, std::string> start_l2_client(const fs::path& game_dir, std::string_view exe) {
  fs::path program = local_path(game_dir, exe);
  // A missing program gets its own message with the full path, before any process is started.
  if (!platform::file_exists(program))
    return std::unexpected("клиент не найден: " + shell::path_text(program));
  platform::ProcessSpec spec;
  spec.program = shell::path_text(program);
  spec.working_dir = game_dir;
  if (auto started = platform::start_detached(spec); !started)
    return std::unexpected("не удалось запустить l2.exe: " + started.error());
  return {};
}

}  // namespace omra::l2
