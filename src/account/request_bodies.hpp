// The JSON bodies of the account and join-ticket requests: compact, keys in this fixed order,
// every value a string. These bytes are what the signatures cover and what is sent.
#pragma once

#include <string>
#include <string_view>

namespace omra::account {

struct AccountRequest {
  std::string username;
  std::string password;
  std::string pubkey_b64;
  std::string fingerprint_hash;
};

struct ClaimRequest {
  std::string username;
  std::string temp_password;
  std::string pubkey_b64;
  std::string fingerprint_hash;
  std::string device_label;
};

std::string account_request_body(const AccountRequest& request);
std::string claim_request_body(const ClaimRequest& request);
// {"nonce":"..."}
std::string nonce_request_body(std::string_view nonce);
// {"username":"..."}
std::string username_request_body(std::string_view username);
// {"username":"...","nonce_b64":"...","sig_b64":"..."}
std::string challenge_answer_body(std::string_view username, std::string_view nonce_b64,
                                  std::string_view sig_b64);

}  // namespace omra::account
