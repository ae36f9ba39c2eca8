// Names from downloaded documents that are joined onto a local folder: checked by our own
// rules first, so that no name can climb out of its folder or name another drive.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace omra::text {

// What a relative path is for. The rules are one; the uses differ in what they allow at the
// edges and in the words of a refusal:
// - `file`: a path from a document that names a file;
// - `folder`: the same for a folder: it may be empty (the folder itself) and end with a
//   separator;
// - `archive_entry`: an entry name inside an archive: it may end with a separator, empty
//   and "." components are dropped (so "./a/" is "a"), and an empty result means the
//   destination itself. Its refusals are "empty name", "absolute name", "drive letter",
//   "control character", "':' in name", "`..` component" and the Windows name problems.
// - `tar_entry`: an entry name of a tar archive, read as the platform's tar reader reads it:
//   its root (a drive letter and the separators at its start) dropped, and each ".." taking
//   back the component before it, so that "/a", "C:\a" and "b/../a" are all "a". Only a ".."
//   with nothing left to take back climbs out of the destination, refused with "`..`
//   component"; everything else is refused as for `archive_entry`.
enum class PathUse { file, folder, archive_entry, tar_entry };

// The components of `value` (separators "/" and "\" alike) that may be joined under a
// folder, or the reason it may not.
std::expected<std::vector<std::string>, std::string> relative_path_parts(std::string_view value,
                                                                         PathUse use);

// Why a relative path may not be joined to its folder, or nothing when it may. Refused: an
// empty path, a leading "/" or "\", any ':' (drive letters, alternate streams), control
// characters, a trailing separator (the path would name a folder), and any ".." component
// between "/" or "\" separators, and any component that Windows rewrites or reserves
// (`windows_name_problem`). `folder` relaxes the rules for a folder path: it may be
// empty (the folder itself) and may end with a separator.
std::expected<void, std::string> check_relative_path(std::string_view value, bool folder = false);

// Why a text may not be used as one file or folder name, or nothing when it may. Refused:
// an empty name, "." and "..", a "/" or "\" anywhere, any ':', control characters.
std::expected<void, std::string> check_plain_name(std::string_view value);

}  // namespace omra::text
