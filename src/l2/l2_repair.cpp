#include "l2/l2_repair.hpp"

#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "shell/folders.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

std::string powershell_single_quoted_body(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
        static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string msxml_register_command(std::string_view library_path) {
  return "Start-Process -FilePath \"$env:SystemRoot\\SysWOW64\\regsvr32.exe\" -ArgumentList '\"" +
         powershell_single_quoted_body(library_path) + "\"' -Verb RunAs";
}

fs::path msxml_library_path(const fs::path& game_dir) { return game_dir / "system" / "msxml4.dll"; }

std::expected<void, std::string> fix_msxml(const fs::path& game_dir,
                                           const std::string& powershell) {
  fs::path library = msxml_library_path(game_dir);
  std::string path = shell::path_text(library);
  if (!platform::file_exists(library))
    return std::unexpected("msxml4.dll не найден (" + path +
                           "). Сначала установи/синхронизируй клиент.");
  platform::ProcessSpec spec;
  spec.program = powershell;
  spec.args = {"-NoProfile", "-WindowStyle", "Hidden", "-Command", msxml_register_command(path)};
  auto code = platform::run_and_wait(spec);
  if (!code) return std::unexpected("не удалось запустить regsvr32: " + code.error());
  if (*code != 0) return std::unexpected(std::string(msxml_declined_text));
  return {};
}

}  // namespace omra::l2
