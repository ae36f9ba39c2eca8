// "profile.json" in the data folder: the account this launcher is signed in to. Its presence
// is what "signed in" means.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "formats/stored_records.hpp"

namespace omra::account {

struct ProfileError {
  enum class Kind { io, json };
  Kind kind;
  std::string detail;  // the system's or the JSON reader's message

  // "io: ..." or "json: ...".
  std::string display() const;
};

// "profile.json" directly in the data folder.
std::filesystem::path profile_file_in(const std::filesystem::path& data_dir);

// No profile when the file's metadata cannot be read (it does not exist, or its folder does
// not); `io` when it cannot be read or is not UTF-8; `json` when it is no `Profile`.
std::expected<std::optional<formats::Profile>, ProfileError> load_profile(
    const std::filesystem::path& path);

// Pretty JSON written to "profile.json.tmp" beside the file and renamed onto it; the folder is
// created when missing. A failure leaves the previous file untouched.
std::expected<void, ProfileError> save_profile(const std::filesystem::path& path,
                                               const formats::Profile& profile);

}  // namespace omra::account
