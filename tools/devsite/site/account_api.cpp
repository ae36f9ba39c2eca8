/*
 * Answers the site's signed account requests and keeps the accounts in a map guarded by one mutex.
 * `handle` takes the lock, runs the checks its path calls for, then answers itself or passes on to
 * `bind` (a device key for an account) or `join` (a nonce, then a ticket). The private helpers
 * rely on that lock and must not take it again. Changes to accounts are followed by `save`; bans,
 * nonces and ticket expiries live in memory and end with the process. Call `load` before the first
 * request, or the first save replaces the file's accounts.
 */
#include "site/account_api.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"
#include "site/api_request.hpp"
#include "site/secrets.hpp"
#include "site/state_file.hpp"

namespace omra::site {

namespace {

// A template because `Stored` is private to the class: this free function could not name it, but
// the compiler can deduce it.
template <typename A>
std::string account_answer(const A& a) {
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

std::int64_t system_now() {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
}

}  // namespace

AccountApi::AccountApi(Options options) : options_(std::move(options)), now_(system_now) {}

// In an entry, missing texts become empty and a missing expiry stays 0; a missing name or id is an
// error. Entries read before the bad one stay in the map, so a caller that went on would save just
// those over the file.
std::expected<void, std::string> AccountApi::load() {
  std::lock_guard lock(mutex_);
  auto state = read_state_file(options_.state_file, "accounts");
  if (!state) return std::unexpected(state.error());
  if (!*state) return {};
  const json::Value& document = **state;
  for (const auto& item : document.find("accounts")->as_array()) {
    Stored a;
    a.username = text_member(item, "username").value_or("");
    a.password_hash = text_member(item, "password_hash").value_or("");
    a.uuid = text_member(item, "uuid").value_or("");
    a.pubkey_b64 = text_member(item, "pubkey_b64").value_or("");
    a.temp_hash = text_member(item, "temp_hash").value_or("");
    if (const json::Value* e = item.find("temp_expires"); e && e->is_u64())
      a.temp_expires = static_cast<std::int64_t>(e->as_u64());
    if (a.username.empty() || a.uuid.empty())
      return std::unexpected(options_.state_file.string() + ": an account without name or id");
    accounts_[a.username] = std::move(a);
  }
  // The counter has to survive a restart: begun again at 1, it would give out "uuid-1" a second
  // time.
  if (const json::Value* n = document.find("next_uuid"); n && n->is_u64())
    next_uuid_ = static_cast<int>(n->as_u64());
  return {};
}

// Rewrites the whole map under the member names `load` reads; a field added here but not there is
// lost at the next restart. Without a state file it does nothing, so callers need not ask.
void AccountApi::save() {
  if (options_.state_file.empty()) return;
  json::Writer w(json::Layout::pretty);
  w.begin_object();
  w.key("next_uuid");
  w.u64(static_cast<std::uint64_t>(next_uuid_));
  w.key("accounts");
  w.begin_array();
  for (const auto& [name, a] : accounts_) {
    w.begin_object();
    w.key("username");
    w.string(a.username);
    w.key("password_hash");
    w.string(a.password_hash);
    w.key("uuid");
    w.string(a.uuid);
    w.key("pubkey_b64");
    w.string(a.pubkey_b64);
    w.key("temp_hash");
    w.string(a.temp_hash);
    w.key("temp_expires");
    // `load` takes this member only as an unsigned number, and a negative value cast as it is
    // would turn into a huge expiry.
    w.u64(static_cast<std::uint64_t>(std::max<std::int64_t>(a.temp_expires, 0)));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  write_state_file(options_.state_file, w.take());
}

// The clock is called with the mutex held, so it must not call back into this object, which would
// lock the same mutex twice. An empty function would throw at the next call.
void AccountApi::set_clock(std::function<std::int64_t()> now, std::int64_t skew) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
  skew_ = skew;
}

std::int64_t AccountApi::now() const {
  std::lock_guard lock(mutex_);
  return now_();
}

void AccountApi::ban_fingerprint(std::string fingerprint_hash, std::string challenge,
                                 std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  bans_[std::move(fingerprint_hash)] = Ban{std::move(challenge), std::move(reason)};
}

void AccountApi::add_account(Account account) {
  std::lock_guard lock(mutex_);
  Stored s;
  s.username = account.username;
  s.password_hash = hash_secret(account.password);
  s.uuid = account.uuid.empty() ? new_uuid() : account.uuid;
  s.pubkey_b64 = account.pubkey_b64;
  if (account.temp_password) {
    s.temp_hash = hash_secret(*account.temp_password);
    // No clock value lies past this one, so the password stays good until it is claimed or
    // replaced.
    s.temp_expires = std::numeric_limits<std::int64_t>::max();
  }
  accounts_[s.username] = std::move(s);
  save();
}

std::optional<AccountApi::Account> AccountApi::account(const std::string& username) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(username);
  if (it == accounts_.end()) return std::nullopt;
  return Account{it->second.username, {}, it->second.uuid, it->second.pubkey_b64, std::nullopt};
}

bool AccountApi::has_temp_password(const std::string& username) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(username);
  return it != accounts_.end() && !it->second.temp_hash.empty();
}

std::vector<std::string> AccountApi::usernames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, a] : accounts_) names.push_back(name);
  return names;
}

std::size_t AccountApi::account_count() const {
  std::lock_guard lock(mutex_);
  return accounts_.size();
}

std::string AccountApi::new_uuid() {
  if (!options_.random_secrets) return "uuid-" + std::to_string(next_uuid_++);
  std::string h = random_hex(16);
  // Version 4, variant 10.
  h[12] = '4';
  // The low two bits of the digit pick 8, 9, a or b, so the top bits become 10 and two stay
  // random: 'e' is 14, 14 & 3 is 2, and the digit becomes 'a'.
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string AccountApi::new_temp_password(const Stored& account) {
  if (!options_.random_secrets) return "tmp-" + account.uuid;
  return random_hex(6);
}

// Returns nothing for a good stamp, else the text of the refusal. Both ends of the window count:
// at 1000 with a skew of 300, 700 and 1300 pass, 699 does not. The caller holds the mutex, hence
// `now_()` and not `now()`.
std::optional<std::string> AccountApi::check_time(const Request& request,
                                                  std::string_view header) const {
  auto ts = request.header(header);
  if (!ts) return std::string(header) + " missing";
  std::int64_t value = 0;
  try {
    std::size_t used = 0;
    // `stoll` stops at the first character it cannot use, so "12x" would pass as 12 without the
    // length check. Empty or overflowing text throws and ends in the catch.
    value = std::stoll(*ts, &used);
    if (used != ts->size()) return std::string(header) + " is not a decimal number";
  } catch (...) {
    return std::string(header) + " is not a decimal number";
  }
  const std::int64_t now = now_();
  if (value < now - skew_ || value > now + skew_) return std::string(header) + " out of window";
  return std::nullopt;
}

// Register makes the account, relink proves it by password, claim by temporary password; each then
// stores the key sent along. `handle` has checked the launcher's MAC but no device signature, as
// the key is only now being bound.
Response AccountApi::bind(const Request& request, std::string_view path) {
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
    if (username->empty() || password->empty())
      return json_answer(400, R"({"error":"empty username or password"})");
    // Without this, the assignment below would overwrite the password and key of the account that
    // holds the name.
    if (accounts_.count(*username)) return json_answer(409, R"({"error":"username taken"})");
    Stored a;
    a.username = *username;
    a.password_hash = hash_secret(*password);
    a.uuid = new_uuid();
    a.pubkey_b64 = *pubkey;
    accounts_[*username] = a;
    save();
    return json_answer(201, account_answer(a));
  }
  // May be the end here. Both branches below refuse that case, so `it` can be used after them.
  auto it = accounts_.find(*username);
  if (path == "/api/auth/relink") {
    auto password = text_member(*body, "password");
    if (it == accounts_.end() || !password || !secret_matches(*password, it->second.password_hash))
      return json_answer(401, R"({"error":"bad credentials"})");
  } else {
    auto temp = text_member(*body, "temp_password");
    if (!text_member(*body, "device_label"))
      return json_answer(400, R"({"error":"missing field"})");
    // A used password leaves an empty hash, which is refused before any comparison. One that
    // expires at 1600 can still be claimed at 1600, but not at 1601.
    if (it == accounts_.end() || !temp || it->second.temp_hash.empty() ||
        it->second.temp_expires < now_() || !secret_matches(*temp, it->second.temp_hash))
      return json_answer(401, R"({"error":"bad temp password"})");
    it->second.temp_hash.clear();
    it->second.temp_expires = 0;
  }
  it->second.pubkey_b64 = *pubkey;
  save();
  return json_answer(200, account_answer(it->second));
}

Response AccountApi::join(const Request& request, std::string_view path, const Stored& user) {
  auto body = json::from_json<json::Value>(request.body);
  if (!body || !body->is_object()) return json_answer(400, R"({"error":"bad json"})");
  if (text_member(*body, "username") != user.username)
    return json_answer(403, R"({"error":"username does not match the signer"})");
  const std::int64_t now = now_();
  // Dropped before the lookup, so an expired nonce is simply unknown and unused ones do not pile
  // up. One made at 1000 expires at 1060 and still answers in that second.
  std::erase_if(nonces_, [now](const auto& entry) { return entry.second.second < now; });
  if (path == "/api/auth/challenge") {
    std::string nonce = crypto::base64_encode(*crypto::random_bytes(24));
    nonces_[nonce] = {user.username, now + 60};
    json::Writer w;
    w.begin_object();
    w.key("nonce_b64");
    w.string(nonce);
    w.key("expires_at");
    w.i64(now + 60);
    w.end_object();
    return json_answer(200, w.take());
  }
  auto nonce = text_member(*body, "nonce_b64");
  auto sig = text_member(*body, "sig_b64");
  if (!nonce || !sig) return json_answer(400, R"({"error":"missing field"})");
  // The owner is compared before the erase, so a request cannot use up another user's nonce.
  auto pending = nonces_.find(*nonce);
  if (pending == nonces_.end() || pending->second.first != user.username)
    return json_answer(401, R"({"error":"unknown or used nonce"})");
  // A nonce answers once, right or wrong.
  nonces_.erase(pending);
  auto key_bytes = crypto::base64_decode(user.pubkey_b64);
  auto sig_bytes = crypto::base64_decode(*sig);
  if (!key_bytes || key_bytes->size() != 32 || !sig_bytes || sig_bytes->size() != 64)
    return json_answer(401, R"({"error":"bad signature"})");
  crypto::Ed25519PublicKey key{};
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  crypto::Ed25519Signature signature{};
  std::copy(sig_bytes->begin(), sig_bytes->end(), signature.begin());
  // What is signed is the nonce's base64 text after "login:", not its raw bytes. The prefix keeps
  // it apart from a signed request, whose text starts with the method.
  if (!crypto::ed25519_verify(key, "login:" + *nonce, signature))
    return json_answer(401, R"({"error":"bad signature"})");
  constexpr std::int64_t ticket_seconds = 3600;
  // Only the expiry is kept, for `in_game`; the ticket itself goes out in the answer and is not
  // stored.
  ticket_expiry_[user.username] = now + ticket_seconds;
  json::Writer w;
  w.begin_object();
  w.key("ticket");
  w.string(random_hex(24));
  w.key("expires_in");
  w.i64(ticket_seconds);
  w.end_object();
  return json_answer(200, w.take());
}

// The key is that of the account X-User names, so a request signed with a different key fails. The
// name is returned as a copy, usable once the lock is gone.
std::expected<std::string, Response> AccountApi::device_user(const Request& request) {
  std::lock_guard lock(mutex_);
  if (auto bad = check_time(request, "X-TS")) return std::unexpected(Response::text(401, *bad));
  auto it = accounts_.find(request.header("X-User").value_or(""));
  if (it == accounts_.end()) return std::unexpected(Response::text(401, "unknown user"));
  if (auto bad = check_device_signature(request, it->second.pubkey_b64))
    return std::unexpected(Response::text(401, *bad));
  return it->second.username;
}

// The end is exclusive: a ticket given at 1000 counts through 4599. Old entries stay in the map,
// so the time has to be compared.
bool AccountApi::in_game(const std::string& username) const {
  std::lock_guard lock(mutex_);
  auto it = ticket_expiry_.find(username);
  return it != ticket_expiry_.end() && now_() < it->second;
}

std::optional<Response> AccountApi::handle(const Request& request) {
  std::lock_guard lock(mutex_);
  const std::string path(path_of(request));
  // These two lists decide which checks run; a skin upload is in both and must pass both. A new
  // path needs a place here, or it is taken for another API's and gets no answer.
  const bool launcher_signed = path == "/api/auth/register" || path == "/api/auth/relink" ||
                               path == "/api/auth/claim" || path == "/api/skins/upload";
  const bool device_signed = path == "/api/auth/issue-temp-password" ||
                             path == "/api/skins/upload" || path == "/api/auth/challenge" ||
                             path == "/api/auth/login";
  if (!launcher_signed && !device_signed) return std::nullopt;
  if (request.method != "POST") return json_answer(404, R"({"error":"not found"})");

  if (launcher_signed) {
    if (auto bad = check_time(request, "X-Launcher-TS")) return Response::text(401, *bad);
    if (auto bad = check_launcher_mac(request, options_.key_hex)) return Response::text(401, *bad);
  }
  // Set for exactly the device-signed paths, which are also the ones that use it below; `bind`
  // gets the rest. The pointer holds while the lock is held, since map entries do not move.
  Stored* user = nullptr;
  if (device_signed) {
    if (auto bad = check_time(request, "X-TS")) return Response::text(401, *bad);
    auto it = accounts_.find(request.header("X-User").value_or(""));
    if (it == accounts_.end()) return Response::text(401, "unknown user");
    if (auto bad = check_device_signature(request, it->second.pubkey_b64))
      return Response::text(401, *bad);
    user = &it->second;
  }

  if (path == "/api/auth/challenge" || path == "/api/auth/login") return join(request, path, *user);
  if (path == "/api/auth/issue-temp-password") {
    if (request.body != R"({"nonce":"issue-temp-password"})")
      return json_answer(400, R"({"error":"bad nonce"})");
    // Replaces a password still pending. Only the hash is stored, so the text has to go out in
    // this answer. Issued at 1000, it expires at 1600.
    const std::string temp = new_temp_password(*user);
    user->temp_hash = hash_secret(temp);
    user->temp_expires = now_() + 600;
    save();
    json::Writer w;
    w.begin_object();
    w.key("username");
    w.string(user->username);
    w.key("temp_password");
    w.string(temp);
    w.key("expires_at");
    w.i64(user->temp_expires);
    w.end_object();
    return json_answer(200, w.take());
  }
  if (path == "/api/skins/upload") {
    // `compare` clips its range to the body, so one shorter than 8 bytes is just unequal. Only the
    // leading signature is tested, not the image after it.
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

}  // namespace omra::site
