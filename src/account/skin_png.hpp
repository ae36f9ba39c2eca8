#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace omra::account {

// Checks a skin file picked by the user and rewrites its pixels as a fresh 8-bit RGBA PNG
// (64x64 or 64x32, no interlace, no ancillary chunks), so that the site only ever receives
// that one form. On failure the error is the Russian text shown to the user as it is.
// Pure: no files, no logging, no shared state; safe to call from any thread.
std::expected<std::vector<std::uint8_t>, std::string> normalize_skin_png(
    std::span<const std::uint8_t> input);

}  // namespace omra::account
