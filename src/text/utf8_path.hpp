// Paths made from UTF-8 text, and their text. A std::filesystem::path made from a
// std::string takes the bytes in the system's narrow code page, which on Windows is not UTF-8:
// every path made from text (settings, records, archive entries, command arguments) and every
// path shown or stored as text goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace omra::text {

// A byte sequence that is not UTF-8 is read as lossy_utf8 reads it (U+FFFD for each).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The path's text as UTF-8; what is not text (an unpaired surrogate of a Windows name, bytes
// that are not UTF-8 in a Linux name) becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace omra::text
