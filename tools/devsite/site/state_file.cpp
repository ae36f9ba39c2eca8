/*
 * Loads a whole JSON state document, checks that the expected list is in it, and writes a new
 * document over the old one in one atomic step. The member readers turn a missing or wrongly typed
 * field into an empty optional, so the caller decides what its absence means.
 */
#include "site/state_file.hpp"

#include <cstdio>
#include <utility>

#include "platform/file_io.hpp"
#include "text/utf8_path.hpp"

namespace omra::site {

std::expected<std::optional<json::Value>, std::string> read_state_file(
    const std::filesystem::path& path, std::string_view key) {
  if (path.empty() || !platform::file_exists(path)) return std::optional<json::Value>{};
  auto text = platform::read_small_file(path, 64 * 1024 * 1024);
  if (!text) return std::unexpected(text::path_to_utf8(path) + ": " + text.error().message());
  auto value = json::parse_value(*text);
  if (!value) return std::unexpected(text::path_to_utf8(path) + ": " + value.error().message);
  const json::Value* list = value->find(key);
  if (!list || !list->is_array())
    return std::unexpected(text::path_to_utf8(path) + ": no " + std::string(key) + " list");
  // The list was looked up only as a check; the whole document is returned, so the caller finds
  // `key` in it again.
  return std::optional<json::Value>(std::move(*value));
}

void write_state_file(const std::filesystem::path& path, std::string document) {
  document += "\n";
  if (auto written = platform::write_file_atomically(path, document, 0600); !written)
    std::fprintf(stderr, "site: cannot write %s: %s\n", text::path_to_utf8(path).c_str(),
                 written.error().message().c_str());
}

std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

std::optional<std::int64_t> integer_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m) return std::nullopt;
  // The range test comes before the cast: 9223372036854775807 is returned, while one more skips
  // this branch instead of wrapping to a negative number.
  if (m->is_u64() && m->as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(m->as_u64());
  if (m->is_i64()) return m->as_i64();
  return std::nullopt;
}

}  // namespace omra::site
