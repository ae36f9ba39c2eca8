/*
 * Turns the modpack's pack files into option entries, merges them into the text of options.txt,
 * and encodes a server list as NBT bytes. The parsing and encoding functions work on strings
 * alone; ensure_options_file and write_servers_dat put the disk access and logging around them. An
 * empty optional from the merge means the file needs no change, and from the encoder that the
 * address does not fit.
 */
#include "modpack/game_options.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "json/utf8.hpp"
#include "log/logging.hpp"
#include "modpack/modpack_files.hpp"
#include "platform/file_io.hpp"
#include "text/unicode_text.hpp"

namespace omra::modpack {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prefix = "resourcePacks:";

std::string_view trim_ascii_and_unicode(std::string_view s) { return text::trim_white_space(s); }

// NBT lengths are big-endian, so the high byte goes first: 300 becomes 01 2C. Bits above the low
// 16 are dropped, so callers keep v within 65535.
void put_u16(std::string& out, std::size_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

void put_string_tag(std::string& out, std::string_view name, std::string_view value) {
  out.push_back('\x08');
  put_u16(out, name.size());
  out.append(name);
  put_u16(out, value.size());
  out.append(value);
}

}  // namespace

std::optional<std::string> resource_pack_entry(const formats::ExtraEntry& extra) {
  std::string path = extra.path;
  for (char& c : path)
    if (c == '\\') c = '/';
  static constexpr std::string_view folder = "resourcepacks/";
  // 18 is the 14 bytes of the folder plus the 4 of ".zip". The match is case-sensitive:
  // "resourcepacks\a.zip" gives "file/a.zip", while a name ending in ".ZIP" is skipped.
  if (path.size() < 18 || !path.starts_with(folder) || !path.ends_with(".zip")) return std::nullopt;
  return "file/" + path.substr(folder.size());
}

std::vector<std::string> resource_pack_entries(const std::vector<formats::ExtraEntry>& extras) {
  std::vector<std::string> out;
  for (const auto& e : extras)
    if (auto entry = resource_pack_entry(e)) out.push_back(std::move(*entry));
  return out;
}

std::vector<std::string> split_option_list(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With <= a value ending in a comma yields one last empty piece, dropped below. At the last
  // piece comma equals the size, so start passes it and the loop ends.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = trim_ascii_and_unicode(value.substr(start, comma - start));
    while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

std::optional<std::string> merge_resource_packs(std::string_view text,
                                                const std::vector<std::string>& wanted) {
  if (wanted.empty()) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed adds no empty line, and a carriage return before a feed is dropped, so
  // rewritten text ends those lines with a bare feed.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }

  std::optional<std::size_t> found;
  std::vector<std::string> existing;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(prefix)) continue;
    found = i;
    std::string_view value = lines[i];
    while (value.starts_with(prefix)) value.remove_prefix(prefix.size());
    value = trim_ascii_and_unicode(value);
    while (!value.empty() && (value.front() == '[' || value.front() == ']')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '[' || value.back() == ']')) value.remove_suffix(1);
    existing = split_option_list(value);
    break;
  }
  std::vector<std::string> merged = existing;
  for (const auto& w : wanted)
    if (std::find(merged.begin(), merged.end(), w) == merged.end()) merged.push_back(w);
  // merged starts as a copy of the existing list and only grows, so equal sizes mean nothing was
  // added.
  if (merged.size() == existing.size()) return std::nullopt;

  std::string line(prefix);
  line += "[";
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i) line += ",";
    line += "\"" + merged[i] + "\"";
  }
  line += "]";
  if (found) {
    lines[*found] = line;
  } else {
    // Text without a list line gets one at the end, after a default language line if it has none;
    // empty text thus becomes two lines.
    bool has_lang = std::any_of(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("lang:"); });
    if (!has_lang) lines.emplace_back("lang:ru_ru");
    lines.push_back(line);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void ensure_options_file(const fs::path& game_dir, const formats::Manifest& manifest) {
  const fs::path path = game_dir / "options.txt";
  if (!path_exists(path)) (void)platform::write_file_atomically(path, default_options_text);
  const auto wanted = resource_pack_entries(manifest.extras);
  if (wanted.empty()) return;
  std::string text;
  if (path_exists(path)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // The player's own options are never replaced by a file built from nothing.
    if (!in || in.bad() || !json::is_valid_utf8(s.str())) {
      launch_log()->warn("options.txt not readable as UTF-8 text; left as it is");
      return;
    }
    text = s.str();
  }
  auto merged = merge_resource_packs(text, wanted);
  if (!merged) return;
  if (platform::write_file_atomically(path, *merged)) {
    std::string packs;
    for (const auto& w : wanted) packs += (packs.empty() ? "" : ",") + w;
    launch_log()->info("options.txt resource packs ensured packs=[{}]", packs);
  }
}

std::string server_address(const formats::ServerSpec& server,
                           std::optional<std::uint16_t> tunnel_port) {
  if (tunnel_port) return "127.0.0.1:" + std::to_string(*tunnel_port);
  return server.host + ":" + std::to_string(server.port);
}

std::optional<std::string> servers_dat_bytes(std::string_view address) {
  // Checked before encoding, since put_u16 would cut a longer length to its low 16 bits and
  // readers would lose their place; 65535 itself still fits.
  if (address.size() > 0xFFFF) return std::nullopt;
  std::string out;
  // The root compound (0A) has an empty name; the list in it (09) has the 7-byte name "servers".
  out += '\x0A';
  put_u16(out, 0);
  out += '\x09';
  put_u16(out, 7);
  out += "servers";
  out += '\x0A';
  // A big-endian count of one element. The explicit 4 is needed because the literal starts with a
  // zero byte. List elements carry no type or name of their own, so the string tags follow
  // directly.
  out.append("\x00\x00\x00\x01", 4);
  put_string_tag(out, "name", "Quillmoor");
  put_string_tag(out, "ip", address);
  // One end tag closes the server's compound, the next the root; the list needs none because its
  // count is given.
  out += '\x00';
  out += '\x00';
  return out;
}

void write_servers_dat(const fs::path& game_dir, std::string_view address) {
  auto bytes = servers_dat_bytes(address);
  if (!bytes) {
    launch_log()->warn("servers.dat not written: the address is longer than 65535 bytes");
    return;
  }
  (void)platform::write_file_atomically(game_dir / "servers.dat", *bytes);
}

}  // namespace omra::modpack
