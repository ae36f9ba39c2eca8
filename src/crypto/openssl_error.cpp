/*
 * Reads and empties OpenSSL's per-thread error queue, either as text for the caller or as the last
 * message before the process aborts.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

#include <cstdio>
#include <cstdlib>

namespace omra::crypto::detail {

std::string take_openssl_error() {
  // Takes the earliest entry, so it must run before the queue is cleared.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown OpenSSL error";
  }
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

void openssl_fatal(const char* operation) {
  const std::string error = take_openssl_error();
  std::fprintf(stderr, "fatal: OpenSSL %s failed: %s\n", operation, error.c_str());
  std::abort();
}

}  // namespace omra::crypto::detail
