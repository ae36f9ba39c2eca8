/*
 * Builds the request bodies by passing key and value pairs to one helper that quotes and joins
 * them. The order of the pairs in each call is the order of the keys in the output, so reordering
 * a list changes the bytes that get signed.
 */
#include "account/request_bodies.hpp"

#include <initializer_list>
#include <utility>

#include "json/writer.hpp"

namespace omra::account {

namespace {

using Member = std::pair<std::string_view, std::string_view>;

// The pairs are views that are read before the call returns, so the caller's strings need only
// outlive the call. The single pair nonce and ab gives {"nonce":"ab"}.
std::string object_of_texts(std::initializer_list<Member> members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    // The comma goes in front of each member except the first, so none trails before the closing
    // brace.
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, key);
    out += ':';
    json::append_quoted(out, value);
  }
  out += '}';
  return out;
}

}  // namespace

std::string account_request_body(const AccountRequest& r) {
  return object_of_texts({{"username", r.username},
                          {"password", r.password},
                          {"pubkey_b64", r.pubkey_b64},
                          {"fingerprint_hash", r.fingerprint_hash}});
}

std::string claim_request_body(const ClaimRequest& r) {
  return object_of_texts({{"username", r.username},
                          {"temp_password", r.temp_password},
                          {"pubkey_b64", r.pubkey_b64},
                          {"fingerprint_hash", r.fingerprint_hash},
                          {"device_label", r.device_label}});
}

std::string nonce_request_body(std::string_view nonce) {
  return object_of_texts({{"nonce", nonce}});
}

std::string username_request_body(std::string_view username) {
  return object_of_texts({{"username", username}});
}

std::string challenge_answer_body(std::string_view username, std::string_view nonce_b64,
                                  std::string_view sig_b64) {
  return object_of_texts({{"username", username}, {"nonce_b64", nonce_b64}, {"sig_b64", sig_b64}});
}

}  // namespace omra::account
