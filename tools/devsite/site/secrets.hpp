// The secrets the site makes and keeps: salted password hashes and random tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace omra::site {

// A password as the site keeps it: "pbkdf2-sha256$" iterations "$" salt "$" digest, both in
// hexadecimal, with a fresh random salt.
std::string hash_secret(std::string_view secret);
bool secret_matches(std::string_view secret, std::string_view stored);

// `bytes` random bytes in lowercase hexadecimal; ends the process when the system's random
// source fails, since nothing safe is left to hand out.
std::string random_hex(std::size_t bytes);

}  // namespace omra::site
