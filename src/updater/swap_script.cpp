#include "updater/swap_script.hpp"

#include <array>

namespace omra::updater {

namespace {

// {0}: the running executable's file name, {1}: the downloaded file's name. Each name occurs
// either inside double quotes or bare in an echo line; the two need different escapes.
// The launcher's name changes only by the one move onto it, so cmd.exe ended at any moment
// leaves the old or the new launcher there; the backup is copied beside it first, through a
// name of its own so that a broken copy is never taken for the backup.
constexpr std::array<std::string_view, 34> swap_bat_lines = {
    "@echo off",
    "setlocal enabledelayedexpansion",
    "> swap.log 2>&1 (",
    "echo [%date% %time%] swap helper start",
    "ping 127.0.0.1 -n 13 > nul",
    "echo [%date% %time%] copy {0} -^> {0}.old",
    "del \"{0}.old.part\" 2>nul",
    "set cp_tries=0",
    ":cp_retry",
    "copy /Y /B \"{0}\" \"{0}.old.part\" > nul && move /Y \"{0}.old.part\" \"{0}.old\" > nul",
    "if errorlevel 1 (",
    "set /a cp_tries+=1",
    "echo copy failed try !cp_tries! errorlevel=%errorlevel%",
    "if !cp_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul & goto :cp_retry )",
    "echo copy FAILED — aborting",
    "goto :done",
    ")",
    "echo [%date% %time%] move {1} -^> {0}",
    "set mv_tries=0",
    ":mv_retry",
    "move /Y \"{1}\" \"{0}\"",
    "if errorlevel 1 (",
    "set /a mv_tries+=1",
    "echo move failed try !mv_tries! errorlevel=%errorlevel%",
    "if !mv_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul & goto :mv_retry )",
    "echo move FAILED — the old launcher stays",
    "goto :done",
    ")",
    "echo [%date% %time%] starting new exe",
    "start \"\" \"{0}\"",
    ":done",
    "echo [%date% %time%] done",
    ")",
    "(goto) 2>nul & del \"%~f0\"",
};

bool forbidden(unsigned char c) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (c) {
    case '!':
    case '^':
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// Percent signs are expanded everywhere in a batch file, quotes or not; "%%" is one literal
// "%". Inside quotes nothing else of a carried name is syntax.
std::string quoted_form(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Bare in an echo line inside the parenthesised block: ")" would end the block and "&" the
// command; both, and "(" for symmetry, are escaped with "^".
std::string bare_form(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '%')
      out += '%';
    else if (c == '&' || c == '(' || c == ')')
      out += '^';
    out += c;
  }
  return out;
}

// The names stand bare in the two echo lines, and quoted everywhere else.
bool is_echo_line(std::string_view line) { return line.starts_with("echo "); }

std::string fill(std::string_view line, std::string_view exe, std::string_view staged) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '{' && i + 2 < line.size() && line[i + 2] == '}' &&
        (line[i + 1] == '0' || line[i + 1] == '1')) {
      out += line[i + 1] == '0' ? exe : staged;
      i += 2;
    } else {
      out += line[i];
    }
  }
  return out;
}

}  // namespace

bool batch_can_carry(std::string_view file_name) {
  if (file_name.empty()) return false;
  for (char c : file_name)
    if (forbidden(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string unsafe_launcher_name_text(std::string_view file_name) {
  std::string shown;
  for (char c : file_name) {
    auto u = static_cast<unsigned char>(c);
    shown += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  return "Лаунчер не может обновиться сам: имя его файла «" + shown +
         "» нельзя безопасно передать скрипту обновления. Переименуй файл, оставив в имени "
         "только латинские буквы, цифры, пробелы и знаки . - _ ( ), и повтори обновление.";
}

std::expected<std::string, UpdateError> render_swap_bat(std::string_view exe_name,
                                                        std::string_view staged_name) {
  for (std::string_view name : {exe_name, staged_name})
    if (!batch_can_carry(name))
      return std::unexpected(UpdateError::other(unsafe_launcher_name_text(name)));

  const std::string exe_quoted = quoted_form(exe_name), staged_quoted = quoted_form(staged_name);
  const std::string exe_bare = bare_form(exe_name), staged_bare = bare_form(staged_name);
  std::string script;
  for (std::string_view line : swap_bat_lines) {
    script += is_echo_line(line) ? fill(line, exe_bare, staged_bare)
                                 : fill(line, exe_quoted, staged_quoted);
    script += "\r\n";
  }
  return script;
}

}  // namespace omra::updater
