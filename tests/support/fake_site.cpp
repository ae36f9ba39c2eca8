#include "support/fake_site.hpp"

#include <chrono>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"

namespace omra::test {

namespace {

FakeResponse json_answer(int status, std::string body) {
  FakeResponse r = FakeResponse::text(status, std::move(body));
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

std::string account_answer(const FakeSite::Account& a) {
  json::Writer w;
  w.begin_object();
  w.key("username");
  w.string(a.username);
  w.key("uuid");
  w.string(a.uuid);
  w.key("server");
  w.string("Aden");
  w.end_object();
  return w.take();
}

}  // namespace

std::string_view path_of(const RecordedRequest& request) {
  std::string_view target = request.target;
  return target.substr(0, target.find('?'));
}

std::string site_canonical_text(const RecordedRequest& request, std::string_view ts_header) {
  return request.method + " " + std::string(path_of(request)) + "\n" +
         request.header(ts_header).value_or("") + "\n" +
         crypto::digest_hex(crypto::DigestAlgorithm::sha256, request.body);
}

std::optional<std::string> check_launcher_mac(const RecordedRequest& request,
                                              std::string_view key_hex) {
  auto ts = request.header("X-Launcher-TS");
  auto sig = request.header("X-Launcher-Sig");
  if (!ts || !sig) return "launcher signature headers missing";
  auto key = crypto::hex_decode(key_hex);
  if (!key) return "site key: " + key.error();
  auto given = crypto::hex_decode(*sig);
  if (!given || sig->size() != 64 || *sig != crypto::hex_encode(*given))
    return "X-Launcher-Sig is not 64 lowercase hexadecimal digits";
  auto expected = crypto::hmac_sha256(*key, site_canonical_text(request, "X-Launcher-TS"));
  if (!crypto::constant_time_equal(expected, *given)) return "launcher MAC mismatch";
  return std::nullopt;
}

std::optional<std::string> check_device_signature(const RecordedRequest& request,
                                                  std::string_view pubkey_b64) {
  auto ts = request.header("X-TS");
  auto sig = request.header("X-Sig");
  if (!ts || !sig || !request.has_header("X-User")) return "device signature headers missing";
  auto key_bytes = crypto::base64_decode(pubkey_b64);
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

FakeSite::FakeSite(std::string key_hex) : key_hex_(std::move(key_hex)) {
  now_ = [] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  };
  server_.set_handler([this](const RecordedRequest& r) { return handle(r); });
}

std::string FakeSite::base_url() const {
  std::string url = server_.url("");
  return url;
}

void FakeSite::set_clock(std::function<std::int64_t()> now, std::int64_t skew) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
  skew_ = skew;
}

void FakeSite::ban_fingerprint(std::string fingerprint_hash, std::string challenge,
                               std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  bans_[std::move(fingerprint_hash)] = Ban{std::move(challenge), std::move(reason)};
}

void FakeSite::add_account(Account account) {
  std::lock_guard lock(mutex_);
  if (account.uuid.empty()) account.uuid = "uuid-" + std::to_string(next_uuid_++);
  accounts_[account.username] = std::move(account);
}

std::optional<FakeSite::Account> FakeSite::account(const std::string& username) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(username);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

void FakeSite::set_interceptor(
    std::function<std::optional<FakeResponse>(const RecordedRequest&)> f) {
  std::lock_guard lock(mutex_);
  interceptor_ = std::move(f);
}

std::optional<std::string> FakeSite::check_time(const RecordedRequest& request,
                                                std::string_view header) {
  auto ts = request.header(header);
  if (!ts) return std::string(header) + " missing";
  std::int64_t value = 0;
  try {
    std::size_t used = 0;
    value = std::stoll(*ts, &used);
    if (used != ts->size()) return std::string(header) + " is not a decimal number";
  } catch (...) {
    return std::string(header) + " is not a decimal number";
  }
  const std::int64_t now = now_();
  if (value < now - skew_ || value > now + skew_) return std::string(header) + " out of window";
  return std::nullopt;
}

FakeResponse FakeSite::bind(const RecordedRequest& request, std::string_view path) {
  auto body = json::from_json<json::Value>(request.body);
  if (!body || !body->is_object()) return json_answer(400, R"({"error":"bad json"})");
  auto username = text_member(*body, "username");
  auto pubkey = text_member(*body, "pubkey_b64");
  auto fingerprint = text_member(*body, "fingerprint_hash");
  if (!username || !pubkey || !fingerprint) return json_answer(400, R"({"error":"missing field"})");
  if (auto key = crypto::base64_decode(*pubkey); !key || key->size() != 32)
    return json_answer(400, R"({"error":"bad pubkey"})");

  const bool ban_checked = path != "/api/auth/relink";
  if (auto ban = bans_.find(*fingerprint); ban_checked && ban != bans_.end()) {
    json::Writer w;
    w.begin_object();
    w.key("error");
    w.string("fingerprint_banned");
    if (ban->second.reason) {
      w.key("reason");
      w.string(*ban->second.reason);
    }
    w.key("challenge");
    w.string(ban->second.challenge);
    w.end_object();
    return json_answer(403, w.take());
  }

  if (path == "/api/auth/register") {
    auto password = text_member(*body, "password");
    if (!password) return json_answer(400, R"({"error":"missing field"})");
    if (accounts_.count(*username)) return json_answer(409, R"({"error":"username taken"})");
    Account a{*username, *password, "uuid-" + std::to_string(next_uuid_++), *pubkey, {}};
    accounts_[*username] = a;
    return json_answer(201, account_answer(a));
  }
  auto it = accounts_.find(*username);
  if (path == "/api/auth/relink") {
    auto password = text_member(*body, "password");
    if (it == accounts_.end() || !password || it->second.password != *password)
      return json_answer(401, R"({"error":"bad credentials"})");
  } else {
    auto temp = text_member(*body, "temp_password");
    if (!text_member(*body, "device_label"))
      return json_answer(400, R"({"error":"missing field"})");
    if (it == accounts_.end() || !temp || it->second.temp_password != *temp)
      return json_answer(401, R"({"error":"bad temp password"})");
    it->second.temp_password.reset();
  }
  it->second.pubkey_b64 = *pubkey;
  return json_answer(200, account_answer(it->second));
}

FakeResponse FakeSite::handle(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (interceptor_) {
    if (auto answer = interceptor_(request)) return *answer;
  }
  const std::string path(path_of(request));
  const bool launcher_signed = path == "/api/auth/register" || path == "/api/auth/relink" ||
                               path == "/api/auth/claim" || path == "/api/skins/upload";
  const bool device_signed = path == "/api/auth/issue-temp-password" || path == "/api/skins/upload";
  if (request.method != "POST" || (!launcher_signed && !device_signed))
    return json_answer(404, R"({"error":"not found"})");

  if (launcher_signed) {
    if (auto bad = check_time(request, "X-Launcher-TS")) return FakeResponse::text(401, *bad);
    if (auto bad = check_launcher_mac(request, key_hex_)) return FakeResponse::text(401, *bad);
  }
  const Account* user = nullptr;
  if (device_signed) {
    if (auto bad = check_time(request, "X-TS")) return FakeResponse::text(401, *bad);
    auto it = accounts_.find(request.header("X-User").value_or(""));
    if (it == accounts_.end()) return FakeResponse::text(401, "unknown user");
    if (auto bad = check_device_signature(request, it->second.pubkey_b64))
      return FakeResponse::text(401, *bad);
    user = &it->second;
  }

  if (path == "/api/auth/issue-temp-password") {
    if (request.body != R"({"nonce":"issue-temp-password"})")
      return json_answer(400, R"({"error":"bad nonce"})");
    auto& account = accounts_[user->username];
    account.temp_password = "tmp-" + account.uuid;
    json::Writer w;
    w.begin_object();
    w.key("username");
    w.string(account.username);
    w.key("temp_password");
    w.string(*account.temp_password);
    w.key("expires_at");
    w.i64(now_() + 600);
    w.end_object();
    return json_answer(200, w.take());
  }
  if (path == "/api/skins/upload") {
    if (request.header("Content-Type") != "image/png" ||
        request.body.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
      return json_answer(400, R"({"error":"not a png"})");
    json::Writer w;
    w.begin_object();
    w.key("username");
    w.string(user->username);
    w.key("sha256");
    w.string(crypto::digest_hex(crypto::DigestAlgorithm::sha256, request.body));
    w.key("model");
    w.string("classic");
    w.key("size_bytes");
    w.u64(request.body.size());
    w.end_object();
    return json_answer(200, w.take());
  }
  return bind(request, path);
}

}  // namespace omra::test
