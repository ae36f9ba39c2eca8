// Reading the site's state files: one JSON object per file holding one list of records.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace omra::site {

// The state file at `path`: nothing when there is no such file yet (or no path), else its
// document, whose member `key` is a list. Errors name the file: "{path}: {why}",
// "{path}: no {key} list".
std::expected<std::optional<json::Value>, std::string> read_state_file(
    const std::filesystem::path& path, std::string_view key);

// Writes `document` (a JSON text) as the state file at `path`, mode 0600: the accounts' hashes
// are all the files hold, but they are nobody else's business either. A failure is reported
// on the standard error and the state stays in memory.
void write_state_file(const std::filesystem::path& path, std::string document);

// A member of a record, when it is there with the right type.
std::optional<std::string> text_member(const json::Value& v, std::string_view key);
std::optional<std::int64_t> integer_member(const json::Value& v, std::string_view key);

}  // namespace omra::site
