/*
 * Recognises leftover temporary files by name and sweeps them out of one folder. The name parser
 * peels fields off the right-hand end and yields the writer's process id; the sweep asks it about
 * each entry, then weighs the file's age and whether that process still runs.
 */
#include "platform/stale_temporaries.hpp"

#include <charconv>
#include <system_error>

namespace omra::platform {

namespace fs = std::filesystem;

namespace {

// An empty field fails, which also rejects names with too few dots, since `last_field` answers an
// empty view for those.
bool all_of(std::string_view s, bool (*accept)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!accept(c)) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Splits off the last "."-separated field of `rest`.
std::string_view last_field(std::string_view& rest) {
  const auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view field = rest.substr(dot + 1);
  rest = rest.substr(0, dot);
  return field;
}

}  // namespace

// Fields are taken from the right because the target's own name may hold dots:
// ".a.json.4120.7.0012abcd.tmp" gives 4120 and leaves ".a.json".
std::optional<std::uint64_t> temporary_writer(std::string_view file_name) {
  constexpr std::string_view suffix = ".tmp";
  if (!file_name.starts_with('.') || !file_name.ends_with(suffix)) return std::nullopt;
  std::string_view rest = file_name.substr(0, file_name.size() - suffix.size());
  const std::string_view random = last_field(rest);
  const std::string_view counter = last_field(rest);
  const std::string_view pid = last_field(rest);
  // What is left is "." and the target's name.
  if (random.size() != 8 || !all_of(random, is_lower_hex) || !all_of(counter, is_digit) ||
      !all_of(pid, is_digit) || rest.size() < 2)
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // A run of digits too large for 64 bits ends here as "not ours".
  if (ec != std::errc{} || end != pid.data() + pid.size()) return std::nullopt;
  return value;
}

std::size_t remove_stale_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto writer = temporary_writer(it->path().filename().string());
    if (!writer) continue;
    std::error_code entry_ec;
    // `is_regular_file` follows links, so a link to a regular file needs the second test.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto modified = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    const bool old = now - modified > stale_temporary_age;
    // Age comes first: an old file goes even if its process id is in use again.
    if (!old && process_is_running(*writer)) continue;
    if (fs::remove(it->path(), entry_ec)) ++removed;
  }
  return removed;
}

}  // namespace omra::platform
