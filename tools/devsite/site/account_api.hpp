// The site's account API (register, relink, claim, issue-temp-password, skins/upload, the join
// challenge and login), run with the checks of a signed request (`site/api_request.hpp`) and
// the time stamp's freshness. The tests run it in memory; the development site keeps its
// accounts in a state file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/http_server.hpp"

namespace omra::site {

class AccountApi {
 public:
  struct Account {
    std::string username;
    // Given to `add_account`; the site keeps only its salted hash.
    std::string password;
    std::string uuid;
    std::string pubkey_b64;  // the device key bound last
    std::optional<std::string> temp_password;
  };

  struct Options {
    std::string key_hex;
    // Empty: accounts live in memory. Else they are read from this file at the start and
    // written back whole after every change.
    std::filesystem::path state_file;
    // Random account ids and temporary passwords; off, they are "uuid-N" and "tmp-" + id,
    // which tests can predict.
    bool random_secrets = false;
  };

  explicit AccountApi(Options options);

  // Reads the state file when there is one; the error says why it cannot be read.
  std::expected<void, std::string> load();

  // Time stamps further than `skew` seconds from `now()` are refused. Default: the system
  // clock and 300 s.
  void set_clock(std::function<std::int64_t()> now, std::int64_t skew = 300);
  std::int64_t now() const;
  void ban_fingerprint(std::string fingerprint_hash, std::string challenge,
                       std::optional<std::string> reason = std::nullopt);
  void add_account(Account account);
  // The account as stored: its password and temporary password are empty, since only their
  // hashes are kept; `has_temp_password` tells whether one is pending.
  std::optional<Account> account(const std::string& username) const;
  bool has_temp_password(const std::string& username) const;
  std::size_t account_count() const;
  std::vector<std::string> usernames() const;

  // The answer to a request of the account API, or nothing when the path is none of its own.
  // Every request is checked first; one that fails a check is answered 401 with the reason.
  std::optional<Response> handle(const Request& request);

  // The signed-in user of a device-signed request (fresh time stamp, known user, valid
  // signature), or the 401 answer that refuses it. For the other APIs of the site.
  std::expected<std::string, Response> device_user(const Request& request);

  // Whether the account holds a join ticket that has not expired: the site's only sign that
  // its game runs (the game servers themselves tell the site nothing).
  bool in_game(const std::string& username) const;

 private:
  struct Stored {
    std::string username;
    std::string password_hash;
    std::string uuid;
    std::string pubkey_b64;
    std::string temp_hash;  // empty: none pending
    std::int64_t temp_expires = 0;
  };
  struct Ban {
    std::string challenge;
    std::optional<std::string> reason;
  };

  std::optional<std::string> check_time(const Request& request, std::string_view header) const;
  Response bind(const Request& request, std::string_view path);
  Response join(const Request& request, std::string_view path, const Stored& user);
  std::string new_uuid();
  std::string new_temp_password(const Stored& account);
  // Writes the state file; the caller holds the lock.
  void save();

  Options options_;
  mutable std::mutex mutex_;
  std::function<std::int64_t()> now_;
  std::int64_t skew_ = 300;
  std::map<std::string, Stored> accounts_;
  std::map<std::string, Ban> bans_;
  // Join nonces handed out and not used yet: nonce -> (user, expiry).
  std::map<std::string, std::pair<std::string, std::int64_t>> nonces_;
  // When the last join ticket of each account expires.
  std::map<std::string, std::int64_t> ticket_expiry_;
  int next_uuid_ = 1;
};

}  // namespace omra::site
