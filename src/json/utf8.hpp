// The UTF-8 check shared by the reader, the writer and the file readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace omra::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

}  // namespace omra::json
