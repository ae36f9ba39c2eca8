// What the game's version files say about libraries: the rule lists that decide which of a
// version file's elements apply on a system, and the library files each file names, with the
// path under the libraries folder and the address to fetch it from. Pure rules on a parsed
// document, shared by the launch and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "modpack/mirror.hpp"

namespace omra::modpack {

struct LibraryEntry {
  std::string name;
  std::string path;  // relative to the libraries folder, "/" separators
  std::optional<std::string> url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;  // as the version file declares it
};

// A size a version file declares: a non-negative integer, anything else declares none.
std::optional<std::uint64_t> declared_size(const json::Value& v);

// Whether a rule list lets an element in on this system. `features_never_apply`: the
// arguments' form, where a rule that names launcher features never applies.
bool rules_allow(const json::Value* rules, std::string_view os_name, bool features_never_apply);

// Never fails: a library that does not fit the expected shape, or whose path would climb out
// of the libraries folder, gives no entry.
std::vector<LibraryEntry> library_entries(const json::Value& version_file, const Mirror& mirror,
                                          std::string_view os_name);

}  // namespace omra::modpack
