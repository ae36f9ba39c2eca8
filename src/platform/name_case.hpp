// Names as the game client's file system tells them apart: it keeps the letter case a name
// was written with but finds the file whatever case it is asked for, so "Lib" and "lib" are
// one folder there. Rules that must hold on that system (no link passed through on the way to
// a file) compare names by this key, on every platform.
#pragma once

#include <string>
#include <string_view>

namespace omra::platform {

// `name` (UTF-8, "/" between components) with every letter in its simple upper case, as the
// system's ordinal case-insensitive compare of file names has it; two names name the same
// file there exactly when their keys are equal. Bytes that are not UTF-8 are kept as they are.
std::string name_case_key(std::string_view name);

}  // namespace omra::platform
