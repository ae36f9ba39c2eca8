/*
 * Turns the file host's manifest into a checked structure through a fixed chain: fetch the bytes,
 * check their signature if there is a key, parse them, then check the paths. The first step that
 * fails ends the chain with its error, so a caller gets either a manifest that passed each step
 * that applied or none.
 */
#include "l2/l2_manifest_fetch.hpp"

#include "crypto/release_signature.hpp"
#include "l2/l2_paths.hpp"
#include "log/logging.hpp"

namespace omra::l2 {

namespace {

// The whole body of a 2xx (or other non-error) answer, or the client's error.
std::expected<std::string, L2Error> get_body(const net::Client& client, const std::string& url,
                                             const net::AbortToken* abort) {
  net::Request request;
  request.url = url;
  auto response = client.fetch(request, abort);
  if (!response) return std::unexpected(L2Error::from_http(response.error()));
  // A fetch that ends with an error status still has a body; without this test an error page would
  // be taken for a manifest or a signature.
  if (auto status = net::status_error(response->head.status, response->head.url))
    return std::unexpected(L2Error::from_http(*status));
  return std::move(response->body);
}

}  // namespace

std::string l2_manifest_url(const Config& config) {
  return config.file_host_base_url + "/manifest.json";
}

std::expected<formats::L2Manifest, L2Error> fetch_l2_manifest(const Config& config,
                                                              const net::Client& client,
                                                              const net::AbortToken* abort) {
  const std::string url = l2_manifest_url(config);
  auto bytes = get_body(client, url, abort);
  if (!bytes) return std::unexpected(bytes.error());

  if (auto key = crypto::update_public_key(config)) {
    auto signature = get_body(client, url + ".sig", abort);
    if (!signature) return std::unexpected(signature.error());
    // The signature covers the exact bytes received, so it is checked on the raw body and before
    // the parser sees any of it.
    if (!crypto::verify_signature(*key, std::string_view(*bytes), *signature))
      return std::unexpected(L2Error(std::string(manifest_signature_failed_text)));
  } else {
    log::logger("quillmoor_launcher_lib::l2_manifest")
        ->warn("L2 manifest signature check SKIPPED (dev build, no pubkey)");
  }

  auto manifest = formats::deserialize_l2_manifest(*bytes);
  if (!manifest) return std::unexpected(L2Error(manifest.error().message));
  // local_path joins names to a folder without checking them, so a manifest with a refused path
  // must not leave this function.
  if (auto ok = check_manifest_paths(*manifest); !ok) return std::unexpected(L2Error(ok.error()));
  return std::move(*manifest);
}

}  // namespace omra::l2
