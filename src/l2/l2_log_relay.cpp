/*
 * Follows the client's log files by polling: a pass compares each file's size with its stored
 * offset, reads what lies beyond, decodes it, cuts it into lines and sends them to the window. The
 * offsets are the only state kept between passes, one slot per file in the order of the file list.
 * A file that cannot be read is passed over and the others go on.
 */
#include "l2/l2_log_relay.hpp"

#include <cerrno>

#include "json/utf8.hpp"
#include "l2/l2_paths.hpp"
#include "platform/file_io.hpp"
#include "shell/events.hpp"
#include "text/unicode_text.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

namespace {

std::uint64_t even(std::uint64_t n) { return n & ~std::uint64_t{1}; }

bool file_size(const fs::path& path, std::uint64_t& size) {
  std::error_code ec;
  // On an error this call yields the largest possible number, so `size` must not be used when the
  // answer is false.
  size = fs::file_size(path, ec);
  return !ec;
}

// Everything from `offset` to the end of the file, or false when it cannot be read.
bool read_from(const fs::path& path, std::uint64_t offset, std::string& out) {
  auto file = platform::open_for_reading(path);
  if (!file) return false;
  char buffer[64 * 1024];
  std::uint64_t at = offset;
  // Reading goes on to the real end, so text appended after the caller took the size is included.
  for (;;) {
    auto n = platform::read_at(file->get(), at, buffer);
    if (!n) return false;
    if (*n == 0) break;
    out.append(buffer, *n);
    at += *n;
  }
  return true;
}

}  // namespace

LogOffsets initial_log_offsets(const fs::path& game_dir) {
  LogOffsets offsets{};
  for (std::size_t i = 0; i < l2_log_files.size(); ++i) {
    std::uint64_t size = 0;
    if (!file_size(local_path(game_dir, l2_log_files[i]), size)) continue;
    // A file of 20001 bytes gives 20001 - 16384 = 3617, rounded down to 3616; one of exactly 16384
    // bytes starts at 0.
    offsets[i] = size >= l2_log_backlog ? even(size - l2_log_backlog) : 0;
  }
  return offsets;
}

std::string decode_utf16_log(std::string_view bytes) { return text::utf16le_to_utf8(bytes); }

std::vector<std::string> split_log_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    line = text::trim_white_space(line);
    if (!line.empty()) lines.emplace_back(line);
    // The test comes after the line is stored, so text behind the last line feed counts as a line
    // too.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

void relay_log_pass(shell::EventSink& app, const fs::path& game_dir, LogOffsets& offsets) {
  for (std::size_t i = 0; i < l2_log_files.size(); ++i) {
    fs::path path = local_path(game_dir, l2_log_files[i]);
    std::uint64_t size = 0;
    if (!file_size(path, size)) continue;
    // A file shorter than its offset was cut or started anew, so it is read from the beginning.
    if (size < offsets[i]) offsets[i] = 0;
    if (offsets[i] >= size) continue;
    std::string bytes;
    if (!read_from(path, offsets[i], bytes)) {
      // The stretch that could not be read is given up, and the next pass looks only at text added
      // after it.
      offsets[i] = even(size);
      continue;
    }
    for (const auto& line : split_log_lines(decode_utf16_log(bytes)))
      shell::emit_log_line(app, "[l2] " + line);
    // Counted from the bytes read, not from `size`: 7 bytes read at offset 100 move it to 106, and
    // the byte at 106 is read again.
    offsets[i] += even(bytes.size());
  }
}

void tail_l2_logs(shell::EventSink& app, const fs::path& game_dir, const runtime::AbortFlag& abort,
                  LogRelayOptions options) {
  LogOffsets offsets = initial_log_offsets(game_dir);
  for (std::uint32_t pass = 0; pass < options.passes; ++pass) {
    if (abort.wait_for(options.interval)) return;
    relay_log_pass(app, game_dir, offsets);
  }
}

}  // namespace omra::l2
