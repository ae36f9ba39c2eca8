// UTF-8 checks and encoding shared by the reader and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace omra::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace omra::json
