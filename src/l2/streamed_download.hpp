// One download streamed into a file with its SHA-256 computed on the way: each chunk is fed
// to the digest and then written, so the file is never read a second time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "net/http_client.hpp"

namespace omra::l2 {

struct StreamedFile {
  std::string sha256_hex;  // lowercase
  std::uint64_t bytes = 0;
};

// GETs `url` into `file` (created or replaced once the answer's status is known to be good).
// Errors: the HTTP client's text (transport, status 400 to 599, a body that breaks off), or
// the system's text when the file cannot be created, written or flushed. A 4xx/5xx answer
// creates no file; a failure after that leaves the file as far as it got. `on_bytes` is
// called after each written chunk with the total so far.
std::expected<StreamedFile, std::string> stream_to_file(
    const net::Client& client, const std::string& url, const std::filesystem::path& file,
    const std::function<void(std::uint64_t)>& on_bytes = {});

}  // namespace omra::l2
