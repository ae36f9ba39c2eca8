#include "net/curl_library.hpp"

#include <mutex>

#ifdef OMRA_LOAD_CURL_ON_FIRST_USE
#include "platform/shared_library.hpp"
#endif

namespace omra::net {

namespace {

std::expected<CurlLibrary, std::string> load_curl() {
  CurlLibrary curl;
#ifdef OMRA_LOAD_CURL_ON_FIRST_USE
  auto library = platform::SharedLibrary::open("libcurl.so.4");
  if (!library) return std::unexpected("cannot load the network library: " + library.error());
#define OMRA_CURL_TAKE(name)                                                          \
  curl.name = reinterpret_cast<decltype(curl.name)>(library->function("curl_" #name)); \
  if (curl.name == nullptr)                                                           \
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
  // linked into the executable, `global_init` has run it on the main thread already.
  if (const CURLcode set_up = curl.global_init(CURL_GLOBAL_DEFAULT); set_up != CURLE_OK)
    return std::unexpected("the network library's set-up failed: " +
                           std::string(curl.easy_strerror(set_up)));
  return curl;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  static std::once_flag once;
  static std::expected<CurlLibrary, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] { loaded = load_curl(); });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace omra::net
