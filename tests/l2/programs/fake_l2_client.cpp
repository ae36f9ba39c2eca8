// Stands in for the game client when Play starts it: run with no arguments from the game
// folder, it writes a few lines to its log file the way the client does (UTF-16LE with a
// byte-order mark, CR LF line ends) and ends.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

void append_utf16(std::string& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
}

std::u16string widen_ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

int main(int argc, char**) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return 2;
  const std::string folder = cwd.filename().string();

  std::string bytes;
  append_utf16(bytes, u"\uFEFFfake l2 client started\r\n");
  append_utf16(bytes, u"Привет из клиента\r\n");
  append_utf16(bytes, u"folder: " + widen_ascii(folder) + u"\r\n");
  append_utf16(bytes, u"arguments: " + widen_ascii(std::to_string(argc - 1)) + u"\r\n");

  FILE* log = std::fopen("system/L2.log", "ab");
  if (!log) return 3;
  std::fwrite(bytes.data(), 1, bytes.size(), log);
  std::fclose(log);
  return 0;
}
