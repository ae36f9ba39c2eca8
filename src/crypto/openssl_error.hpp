// How this module turns OpenSSL's thread-local error queue into text, and what it does when
// OpenSSL fails at something that cannot fail for valid input.
#pragma once

#include <string>

namespace omra::crypto::detail {

// Drains the calling thread's OpenSSL error queue; the text of its earliest entry, or
// "unknown OpenSSL error" when the queue was empty.
std::string take_openssl_error();

// Digests, MACs and key derivation over valid arguments fail only when OpenSSL itself is broken
// (out of memory, a provider missing from the installation). Carrying such a failure as a value
// through every hash call would give callers an error they can neither cause nor handle, so the
// process ends with a message on standard error instead.
[[noreturn]] void openssl_fatal(const char* operation);

}  // namespace omra::crypto::detail
