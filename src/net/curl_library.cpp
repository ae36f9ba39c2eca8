#include "net/curl_library.hpp"

#include "platform/shared_library.hpp"

namespace omra::net {

namespace {

std::expected<CurlLibrary, std::string> load_curl() {
  CurlLibrary curl;
#ifdef OMRA_LOAD_CURL_ON_FIRST_USE
  auto library = platform::SharedLibrary::open("libcurl.so.4");
  if (!library) return std::unexpected("cannot load the network library: " + library.error());
#define OMRA_CURL_TAKE(name)                    \
  if (!library->take("curl_" #name, curl.name)) \
    return std::unexpected(std::string("the network library has no curl_" #name));
  OMRA_CURL_FUNCTIONS(OMRA_CURL_TAKE)
#undef OMRA_CURL_TAKE
#else
#define OMRA_CURL_TAKE(name) curl.name = &curl_##name;
  OMRA_CURL_FUNCTIONS(OMRA_CURL_TAKE)
#undef OMRA_CURL_TAKE
#endif
  // Once for the process, before any transfer. Loaded on first use, the set-up runs while
  // other threads run, which the system's libcurl allows (its "threadsafe" feature, 7.84 on);
  // linked into the executable, `global_init` makes this table on the main thread first.
  if (const CURLcode set_up = curl.global_init(CURL_GLOBAL_DEFAULT); set_up != CURLE_OK)
    return std::unexpected("the network library's set-up failed: " +
                           std::string(curl.easy_strerror(set_up)));
  return curl;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  return platform::made_once<CurlLibrary, &load_curl>();
}

}  // namespace omra::net
