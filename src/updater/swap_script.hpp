// The batch script that puts a downloaded launcher in place of the running one on Windows,
// where the running executable cannot be replaced until its process has ended. cmd.exe runs
// it after the launcher has exited.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/update_error.hpp"

namespace omra::updater {

inline constexpr std::string_view swap_bat_name = "swap.bat";

// `swap.bat` for the running executable's file name and the downloaded file's name, lines
// ended by CR LF. For a name made of letters, digits and the usual punctuation the text is
// the template with the names put in as they are; "%", "&", "(" and ")" are escaped where
// batch would read them as syntax. A name the script cannot carry safely is refused (error
// kind other, `unsafe_launcher_name_text`): anything outside printable ASCII (cmd.exe reads
// the file in the console's code page, so the names would reach the file system garbled),
// "!" and "^" (the script runs with delayed expansion, which eats "!" even inside quotes and
// then treats carets as escapes), and the characters no Windows file name has
// (\ / : * ? " < > |).
std::expected<std::string, UpdateError> render_swap_bat(std::string_view exe_name,
                                                        std::string_view staged_name);

// True when `render_swap_bat` accepts the name.
bool batch_can_carry(std::string_view file_name);

// The refusal's text, naming the file (control characters shown as "?").
std::string unsafe_launcher_name_text(std::string_view file_name);

}  // namespace omra::updater
