// The site's account API in memory on a loopback server, for tests, with the request checks
// of the real site and scripted answers ahead of them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "site/account_api.hpp"
#include "site/api_request.hpp"
#include "support/fake_http_server.hpp"

namespace omra::test {

// The request key of test builds and the harness: the 32 bytes 00 01 02 ... 1f.
inline constexpr const char* test_request_key_hex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

using site::check_device_signature;
using site::path_of;
using site::site_canonical_text;

inline std::optional<std::string> check_launcher_mac(
    const RecordedRequest& request, std::string_view key_hex = test_request_key_hex) {
  return site::check_launcher_mac(request, key_hex);
}

// Account ids are "uuid-N" and temporary passwords "tmp-" + id; "server" is "Aden" for every
// account. Paths outside the account API answer 404.
class FakeSite {
 public:
  using Account = site::AccountApi::Account;

  explicit FakeSite(std::string key_hex = test_request_key_hex);

  // "http://127.0.0.1:{port}", the API base URL of the launcher under test.
  std::string base_url() const { return server_.url(""); }
  FakeHttpServer& server() { return server_; }

  void set_clock(std::function<std::int64_t()> now, std::int64_t skew = 300) {
    api_.set_clock(std::move(now), skew);
  }
  void ban_fingerprint(std::string fingerprint_hash, std::string challenge,
                       std::optional<std::string> reason = std::nullopt) {
    api_.ban_fingerprint(std::move(fingerprint_hash), std::move(challenge), std::move(reason));
  }
  void add_account(Account account) { api_.add_account(std::move(account)); }
  std::optional<Account> account(const std::string& username) const {
    return api_.account(username);
  }
  // Answers that the site gives before its own handling, for scripted failures. Return
  // nothing to let the site handle the request.
  void set_interceptor(std::function<std::optional<FakeResponse>(const RecordedRequest&)> f);

 private:
  FakeResponse handle(const RecordedRequest& request);

  site::AccountApi api_;
  std::mutex mutex_;
  std::function<std::optional<FakeResponse>(const RecordedRequest&)> interceptor_;
  FakeHttpServer server_;
};

}  // namespace omra::test
