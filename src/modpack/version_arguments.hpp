// The arguments the game's version files give the Java command line: collected for one
// system under the files' rules, the loader's merged with the vanilla game's, and their
// `${...}` placeholders filled with the launcher's values. Pure rules on parsed documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace omra::modpack {

struct PlaceholderValues {
  std::string nickname;
  std::string uuid;
  std::string version_name;
  std::string game_directory;
  std::string assets_root;
  std::string assets_index_name;
  std::string natives_directory;
  std::string classpath;
  std::string library_directory;
  std::string classpath_separator;
};

std::string substitute_placeholders(std::string text, const PlaceholderValues& values);

// "jvm" or "game" arguments of one version file as written, placeholders not replaced.
std::vector<std::string> collect_arguments(const json::Value& version_file, std::string_view kind,
                                           std::string_view os_name);

// The loader's list, or the vanilla one when the loader's is empty; then each vanilla entry
// not yet in the list.
std::vector<std::string> merge_arguments(std::vector<std::string> loader,
                                         const std::vector<std::string>& vanilla);

// White-space separated tokens (Unicode white space; no quoting).
std::vector<std::string> split_white_space(std::string_view text);

}  // namespace omra::modpack
