// Where the game client's files go: the manifest's relative paths checked so that none
// leaves the game folder, and the local, partial and download names made from them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/l2_manifest.hpp"

namespace omra::l2 {

// Why a manifest path may not be joined to its folder, or nothing when it may. Refused: an
// empty path, a leading "/" or "\", any ':' (drive letters, alternate streams), control
// characters, a trailing separator (the path would name a folder), any ".." component
// between "/" or "\" separators, and any component that Windows rewrites or reserves
// (text::windows_name_problem). `folder` relaxes the rules for a folder path: it may be
// empty (the folder itself) and may end with a separator.
std::expected<void, std::string> check_relative_path(std::string_view value, bool folder = false);

// Every path of the manifest: `exe`, each `files` and `seed_files` path, and the bundle's
// `root_dir`. The error names the field and the value:
//   unsafe path in files[3].path: "../x" (`..` component)
std::expected<void, std::string> check_manifest_paths(const formats::L2Manifest& manifest);

// The manifest path under `folder`, with "/" and "\" both taken as separators.
std::filesystem::path local_path(const std::filesystem::path& folder, std::string_view relative);

// Next to the target: its extension (after the last "." that is not the name's first
// character) replaced by "part", or ".part" appended when it has none.
std::filesystem::path partial_path(const std::filesystem::path& target);

// `files_base_url` without its trailing "/" characters, then "/", then the path as written.
std::string file_download_url(std::string_view files_base_url, std::string_view path);

// Hexadecimal digests compared without regard to ASCII letter case; lengths must agree.
bool digests_equal(std::string_view a, std::string_view b);

// Whether `inner` is `outer` or lies inside it, compared part by part as written (callers
// settle both first).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace omra::l2
