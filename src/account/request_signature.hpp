// The canonical request text and its two signatures: the launcher request MAC (HMAC-SHA256
// under the build's request key) and the device signature (Ed25519 with the device key).
//
// Canonical text: method, " ", the bare path (no query), "\n", the time stamp in decimal, "\n",
// lowercase hexadecimal SHA-256 of the exact body bytes (of empty input without a body).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "account/keystore.hpp"

namespace omra::account {

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::int64_t unix_now();

std::string canonical_request_text(std::string_view method, std::string_view path,
                                   std::int64_t timestamp, std::string_view body);

// 64 lowercase hexadecimal characters, or the text behind "crypto: ": "hmac key hex: " and the
// decoder's message. The key is decoded on every call and must be exactly 32 bytes: a build
// without a request key (an empty setting) must not sign with an empty key.
std::expected<std::string, std::string> request_mac(std::string_view request_key_hex,
                                                    std::string_view method, std::string_view path,
                                                    std::int64_t timestamp, std::string_view body);

// 88 characters of padded standard base64.
std::string sign_with_device_key(const DeviceKey& key, std::string_view method,
                                 std::string_view path, std::int64_t timestamp,
                                 std::string_view body);

}  // namespace omra::account
