// The libcurl functions the HTTP client calls, taken from the library once.
//
// On Linux libcurl is the system's shared library and is loaded with the first transfer, not
// with the executable: it and the ten libraries it brings along (TLS, LDAP, SSH, RTMP and their
// own), with libarchive (`archive/libarchive_library.hpp`), cost every start about 20 ms before
// `main`, while the window's first frame needs none of them. Where it is linked into the
// executable (Windows) the table holds its functions as linked.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace omra::net {

// clang-format off
#define OMRA_CURL_FUNCTIONS(X)                                                                   \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo)                     \
  X(easy_strerror) X(multi_init) X(multi_cleanup) X(multi_setopt) X(multi_add_handle)            \
  X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_info_read) X(multi_strerror)     \
  X(multi_wakeup) X(share_init) X(share_cleanup) X(share_setopt) X(slist_append)                 \
  X(slist_free_all) X(url) X(url_cleanup) X(url_set) X(url_get)                                  \
  X(free)
// clang-format on

// `curl.easy_setopt(...)` calls `curl_easy_setopt`, and so on. The option setters take what
// libcurl's own take: a `long`, a `curl_off_t`, a pointer or a function pointer, as the
// option wants.
struct CurlLibrary {
#define OMRA_CURL_FIELD(name) decltype(&curl_##name) name = nullptr;
  OMRA_CURL_FUNCTIONS(OMRA_CURL_FIELD)
#undef OMRA_CURL_FIELD
};

// The library, loaded and set up for the process (libcurl's global set-up) on the first call;
// why not, when it cannot be loaded or lacks a function. Safe from any thread.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace omra::net
