/*
 * Takes signed requests apart and checks their signatures, and wraps JSON answers. Both checks run
 * over the text of `site_canonical_text`, each with its own time stamp header, and return nothing
 * on success or the reason for a refusal. They do not judge whether the stamp is fresh; the caller
 * does that.
 */
#include "site/api_request.hpp"

#include <algorithm>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"

namespace omra::site {

// A view into the request's target, valid only as long as the request is.
std::string_view path_of(const Request& request) {
  std::string_view target = request.target;
  return target.substr(0, target.find('?'));
}

// The first match wins: "?a=1&a=2" gives "1" for a. A name without "=" gives an empty string, an
// absent one gives nothing. Names are decoded before they are compared.
std::optional<std::string> query_param(const Request& request, std::string_view name) {
  std::string_view target = request.target;
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size()) {
        auto byte = crypto::hex_decode(text.substr(i + 1, 2));
        if (byte && byte->size() == 1) {
          out += static_cast<char>((*byte)[0]);
          i += 2;
        } else {
          // A broken escape stays as written: "%zz" keeps its "%", and the next turns add the
          // rest.
          out += '%';
        }
      } else {
        out += text[i];
      }
    }
    return out;
  };
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The signer must build the same bytes, such as "POST /api/auth/login", "1000" and the body's hash
// in hexadecimal, joined by newlines. A changed stamp or body thus breaks the signature.
std::string site_canonical_text(const Request& request, std::string_view ts_header) {
  return request.method + " " + std::string(path_of(request)) + "\n" +
         request.header(ts_header).value_or("") + "\n" +
         crypto::digest_hex(crypto::DigestAlgorithm::sha256, request.body);
}

Response json_answer(int status, std::string body) {
  Response r = Response::text(status, std::move(body));
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

std::optional<std::string> check_launcher_mac(const Request& request, std::string_view key_hex) {
  auto ts = request.header("X-Launcher-TS");
  auto sig = request.header("X-Launcher-Sig");
  if (!ts || !sig) return "launcher signature headers missing";
  auto key = crypto::hex_decode(key_hex);
  if (!key) return "site key: " + key.error();
  auto given = crypto::hex_decode(*sig);
  // HMAC-SHA256 gives 32 bytes, so 64 digits. Encoding the bytes again and comparing refuses
  // uppercase digits, which would decode as well.
  if (!given || sig->size() != 64 || *sig != crypto::hex_encode(*given))
    return "X-Launcher-Sig is not 64 lowercase hexadecimal digits";
  auto expected = crypto::hmac_sha256(*key, site_canonical_text(request, "X-Launcher-TS"));
  // Takes the same time wherever the bytes differ, so timing does not show how much of a guess was
  // right.
  if (!crypto::constant_time_equal(expected, *given)) return "launcher MAC mismatch";
  return std::nullopt;
}

std::optional<std::string> check_device_signature(const Request& request,
                                                  std::string_view pubkey_b64) {
  auto ts = request.header("X-TS");
  auto sig = request.header("X-Sig");
  if (!ts || !sig || !request.has_header("X-User")) return "device signature headers missing";
  auto key_bytes = crypto::base64_decode(pubkey_b64);
  // The size checks here and below must precede the copies, which fill fixed arrays of 32 and 64
  // bytes.
  if (!key_bytes || key_bytes->size() != 32) return "bound key unreadable";
  auto sig_bytes = crypto::base64_decode(*sig);
  if (!sig_bytes || sig_bytes->size() != 64) return "X-Sig is not base64 of 64 bytes";
  crypto::Ed25519PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  crypto::Ed25519Signature signature{};
  std::copy(sig_bytes->begin(), sig_bytes->end(), signature.begin());
  if (!crypto::ed25519_verify(key, site_canonical_text(request, "X-TS"), signature))
    return "device signature mismatch";
  return std::nullopt;
}

}  // namespace omra::site
