#include "platform/process.hpp"

namespace omra::platform {

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count as escapes only before a quote: there they are doubled, and one
      // more escapes the quote itself.
      if (c == '"') backslashes = backslashes * 2 + 1;
      line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // The closing quote follows: the backslashes before it are doubled as well.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace omra::platform
