// `settings.json` in the data folder. Every reader gets a usable record whatever state the
// file is in (missing, unreadable or malformed reads as the defaults), and every read applies
// the one-time migration that resets the channel to `stable` in settings written before the
// migration flag existed.
//
// The file is replaced whole (a temporary file in the same folder renamed onto it), and every
// load-migrate-save and every change runs under one process-wide lock: a read never sees a
// half-written file, so it can never take the defaults and save them over the user's heap
// size, Java options or wrapper command.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "formats/stored_records.hpp"

namespace omra::shell {

std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// Never fails; may write the file (the migration). A failed migration save is ignored and
// the returned record still carries the migration.
formats::Settings load_settings(const std::filesystem::path& data_dir);

// Writes the pretty form; the old file stays whole when this fails.
std::expected<void, std::string> save_settings(const std::filesystem::path& data_dir,
                                               const formats::Settings& settings);

// Loads (with the migration), applies `change` and saves, all under the store's lock.
// Gives the record as saved, or the save's error text.
std::expected<formats::Settings, std::string> update_settings(
    const std::filesystem::path& data_dir, const std::function<void(formats::Settings&)>& change);

// Trimmed (Unicode white space), ASCII lower-cased: "dev" and "beta" name those channels,
// any other text is `stable`.
formats::Channel parse_channel(std::string_view text);
// "stable", "beta", "dev".
std::string_view channel_text(formats::Channel channel);

}  // namespace omra::shell
