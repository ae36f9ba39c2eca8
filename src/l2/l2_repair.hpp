// Repairing the client's XML library registration: its own msxml4.dll registered by the
// 32-bit regsvr32, elevated through PowerShell's administrator prompt.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace omra::l2 {

inline constexpr const char* msxml_declined_text =
    "Регистрация MSXML отменена или не удалась — нужны права администратора (нажми «Да» в окне "
    "UAC).";

// The text inside a single-quoted PowerShell string: every single quote doubled, the ASCII
// one and the typographic ones (U+2018 to U+201B) that PowerShell also takes as quotes.
std::string powershell_single_quoted_body(std::string_view text);

// Start-Process -FilePath "$env:SystemRoot\SysWOW64\regsvr32.exe" -ArgumentList '"{path}"' -Verb
// RunAs
std::string msxml_register_command(std::string_view library_path);

// The game folder's "system/msxml4.dll".
std::filesystem::path msxml_library_path(const std::filesystem::path& game_dir);

// Runs `powershell` (by name on PATH, or the path given) with -NoProfile -WindowStyle Hidden
// -Command and the registration command, and waits for it. Errors: "msxml4.dll не найден
// ({path}). Сначала установи/синхронизируй клиент." when the library is missing (nothing is
// run), "не удалось запустить regsvr32: {e}" when PowerShell cannot be started (also when the
// system has none), and `msxml_declined_text` for an exit code other than 0.
std::expected<void, std::string> fix_msxml(const std::filesystem::path& game_dir,
                                           const std::string& powershell = "powershell");

}  // namespace omra::l2
