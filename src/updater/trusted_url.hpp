// Which download URLs the install follows: only those inside the launcher release folder.
#pragma once

#include <string_view>

namespace omra::updater {

// True when `url` lies inside the folder `release_base` (the launcher folder's URL): it
// begins with the base followed by "/", byte for byte, and no "." or ".." segment follows
// it. The "/" keeps out neighbours such as "{base}-old/x" and "{base}.evil.example/x"; the
// dot segments are refused because the HTTP client resolves them before sending, so
// "{base}/../x" would fetch from outside the folder.
bool is_trusted_update_url(std::string_view url, std::string_view release_base);

}  // namespace omra::updater
