// The site's side of the signed API, for tests: the checks the site makes on a request (the
// launcher request MAC, the device signature, the time stamp's freshness), rebuilt from the
// request bytes as they arrived, and a fake site on a `FakeHttpServer` that runs the account
// API with those checks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/fake_http_server.hpp"

namespace omra::test {

// The request key of test builds and the harness: the 32 bytes 00 01 02 ... 1f.
inline constexpr const char* test_request_key_hex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The request target without its query.
std::string_view path_of(const RecordedRequest& request);

// The canonical text the site rebuilds: method, " ", path, "\n", the value of the time stamp
// header, "\n", lowercase hexadecimal SHA-256 of the body bytes as they arrived.
std::string site_canonical_text(const RecordedRequest& request, std::string_view ts_header);

// Nothing when the check passes, else why it failed.
std::optional<std::string> check_launcher_mac(const RecordedRequest& request,
                                              std::string_view key_hex = test_request_key_hex);
std::optional<std::string> check_device_signature(const RecordedRequest& request,
                                                  std::string_view pubkey_b64);

// Account API of the site: register, relink, claim, issue-temp-password, skins/upload. Every
// request is checked first; a request that fails a check is answered 401 with the reason.
// Accounts live in memory; "server" is "Aden" for every account.
class FakeSite {
 public:
  struct Account {
    std::string username;
    std::string password;
    std::string uuid;
    std::string pubkey_b64;  // the device key bound last
    std::optional<std::string> temp_password;
  };

  explicit FakeSite(std::string key_hex = test_request_key_hex);

  // "http://127.0.0.1:{port}", the API base URL of the launcher under test.
  std::string base_url() const;
  FakeHttpServer& server() { return server_; }

  // Time stamps further than `skew` seconds from `now()` are refused. Default: the system
  // clock and 300 s.
  void set_clock(std::function<std::int64_t()> now, std::int64_t skew = 300);
  void ban_fingerprint(std::string fingerprint_hash, std::string challenge,
                       std::optional<std::string> reason = std::nullopt);
  void add_account(Account account);
  std::optional<Account> account(const std::string& username) const;
  // Answers that the site gives before its own handling, for scripted failures. Return
  // nothing to let the site handle the request.
  void set_interceptor(std::function<std::optional<FakeResponse>(const RecordedRequest&)> f);

 private:
  FakeResponse handle(const RecordedRequest& request);
  std::optional<std::string> check_time(const RecordedRequest& request, std::string_view header);
  FakeResponse bind(const RecordedRequest& request, std::string_view path);

  std::string key_hex_;
  mutable std::mutex mutex_;
  std::function<std::int64_t()> now_;
  std::int64_t skew_ = 300;
  std::map<std::string, Account> accounts_;
  struct Ban {
    std::string challenge;
    std::optional<std::string> reason;
  };
  std::map<std::string, Ban> bans_;
  std::function<std::optional<FakeResponse>(const RecordedRequest&)> interceptor_;
  int next_uuid_ = 1;
  FakeHttpServer server_;
};

}  // namespace omra::test
