/*
 * Runs the three account commands through one flow, bind_account, to which each gives its path,
 * its body builder and whether a 403 gets the ban test. The key is loaded first because the body
 * carries its public half. The profile is written last, so a refused or unreadable answer leaves
 * the stored one as it was.
 */
#include "account/sign_in.hpp"

#include <functional>

#include "account/api_client.hpp"
#include "account/keystore.hpp"
#include "account/profile_file.hpp"
#include "account/request_bodies.hpp"
#include "formats/api_responses.hpp"
#include "json/writer.hpp"

namespace omra::account {

namespace {

// Passed to the body builders, because the public key is known only after bind_account has loaded
// the key.
struct DeviceIdentity {
  std::string pubkey_b64;
  std::string fingerprint_hash;
};

std::string account_result(const formats::RegisterResponse& r) {
  json::Writer w;
  w.begin_object();
  w.key("username");
  w.string(r.username);
  w.key("uuid");
  w.string(r.uuid);
  w.key("server");
  w.string(r.server);
  w.end_object();
  return w.take();
}

// The shared flow: key store, body, MAC, request, answer, profile. `make_body` gets the device
// identity once the key is loaded; `ban_test` says whether a 403 may be a banned fingerprint.
CommandAnswer bind_account(const AccountEnv& env, std::string_view path, bool ban_test,
                           const std::function<std::string(const DeviceIdentity&)>& make_body) {
  auto root = data_root(env);
  if (!root) return std::unexpected(std::move(root.error()));
  auto key = load_or_create_keystore(*root, *env.protection);
  if (!key) return std::unexpected(key.error().display());
  DeviceIdentity identity;
  identity.pubkey_b64 = key->pubkey_b64();
  identity.fingerprint_hash = env.fingerprint();

  auto answer = launcher_signed_post(env, path, make_body(identity));
  if (!answer) return std::unexpected(api_error_display(answer.error()));

  // This test has to come before decode_answer, which takes the answer by move. A 403 whose body
  // does not parse as a ban record falls through and is handled like any other answer.
  if (ban_test && answer->status == 403) {
    if (auto banned = formats::deserialize_fingerprint_banned_error(answer->body))
      return std::unexpected(std::move(banned->challenge));
  }
  auto account = decode_answer<formats::RegisterResponse>(std::move(*answer), "response");
  if (!account) return std::unexpected(api_error_display(account.error()));

  // Name, uuid and server come from the site's answer, not from what the user typed; the public
  // key is the one just sent.
  formats::Profile profile{account->username, account->uuid, identity.pubkey_b64, account->server,
                           env.clock()};
  auto path_of_profile = profile_path(env);
  if (!path_of_profile) return std::unexpected(std::move(path_of_profile.error()));
  // By now the site has accepted the request, so a failed save reports an error although the
  // account was already granted.
  if (auto saved = save_profile(*path_of_profile, profile); !saved)
    return std::unexpected(saved.error().display());
  return account_result(*account);
}

}  // namespace

CommandAnswer register_account(const AccountEnv& env, const std::string& username,
                               const std::string& password) {
  // Capturing by reference works because bind_account calls the builder before it returns and does
  // not keep it.
  return bind_account(env, "/api/auth/register", true, [&](const DeviceIdentity& id) {
    return account_request_body({username, password, id.pubkey_b64, id.fingerprint_hash});
  });
}

CommandAnswer login_account(const AccountEnv& env, const std::string& username,
                            const std::string& password) {
  // With false, a 403 skips the ban test and goes straight to the ordinary decoding.
  return bind_account(env, "/api/auth/relink", false, [&](const DeviceIdentity& id) {
    return account_request_body({username, password, id.pubkey_b64, id.fingerprint_hash});
  });
}

CommandAnswer claim_account(const AccountEnv& env, const std::string& username,
                            const std::string& temp_password,
                            const std::optional<std::string>& device_label) {
  return bind_account(env, "/api/auth/claim", true, [&](const DeviceIdentity& id) {
    return claim_request_body(
        {username, temp_password, id.pubkey_b64, id.fingerprint_hash, device_label.value_or("")});
  });
}

}  // namespace omra::account
