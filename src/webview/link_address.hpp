// The addresses the shell's open accepts: an e-mail, telephone or web address with at least
// one word character after its scheme and at least one character more, the same check as
// the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ (word characters are ASCII letters,
// digits and '_').
#pragma once

#include <string_view>

namespace omra::webview {

bool is_openable_address(std::string_view address);

}  // namespace omra::webview
