// The game client manifest from the file host: fetched, its signature checked when this
// build carries a release key, read, and its paths checked before anything is written.
#pragma once

#include <expected>
#include <string>

#include "config/config.hpp"
#include "formats/l2_manifest.hpp"
#include "l2/l2_error.hpp"
#include "net/http_client.hpp"

namespace omra::l2 {

inline constexpr const char* manifest_signature_failed_text =
    "L2 manifest signature verification failed";

// The file host base URL followed by "/manifest.json".
std::string l2_manifest_url(const Config& config);

// The error is the inner text; the Play command puts "manifest: " in front. An aborted
// `abort` ends the fetch at once.
std::expected<formats::L2Manifest, L2Error> fetch_l2_manifest(
    const Config& config, const net::Client& client, const net::AbortToken* abort = nullptr);

}  // namespace omra::l2
