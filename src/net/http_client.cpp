/*
 * Runs one blocking HTTP transfer per call, on a multi handle of its own. `Client::stream` checks
 * the library, then the URL and headers, fills a `PreparedTransfer` and drives it with
 * `run_transfer`; meanwhile libcurl calls `on_header_line` and `on_body_bytes`, which pass the
 * head and the body on to the caller's `StreamHandler`. Those callbacks can only tell libcurl to
 * give up, so they note the reason in the shared `Transfer`, and `transfer_result` reads that
 * before libcurl's own code. `fetch` and `send_status_first` are handlers laid over `stream`. The
 * transfers of one client share its options and its `ConnectionShare`.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "net/curl_library.hpp"
#include "text/ascii.hpp"

namespace omra::net {

namespace {

constexpr const char* protocols = "http,https";
// The upper bound of one wait for network activity; libcurl wakes earlier for its own timers
// and an abort token wakes it at once, so this only bounds a lost wake-up.
constexpr int poll_cap_ms = 1000;
// The largest receive buffer libcurl takes.
constexpr std::size_t max_buffer = 10 * 1024 * 1024;

// libcurl's functions. Every use comes after `Client::stream` has found the library loaded.
const CurlLibrary& curl() { return *curl_library().value(); }

// The deleters look the function table up when they run. `unique_ptr` skips its deleter when it is
// empty, so an unused pointer never reaches for the library.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Gives the errors one shape: a connect failure reads "could not connect for url (...): reason",
// and without a detail the colon is left out too.
HttpError make_error(ErrorKind kind, std::string_view what, std::string_view url,
                     std::string_view detail = {}) {
  std::string text(what);
  text += " for url (";
  text += url_for_display(url);
  text += ')';
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return HttpError{kind, std::move(text)};
}

// Refuses what cannot be sent as it stands, before any handle is made; nothing returned means the
// URL may be used.
std::optional<HttpError> check_url(const std::string& url) {
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    // Blanks and control characters would break up the request line, CR and LF above all. Bytes
    // from 0x80 up pass this test and are left to libcurl's parser.
    if (c <= 0x20 || c == 0x7F) {
      return HttpError{ErrorKind::invalid_url, "invalid url (" + url_for_display(url) + ")"};
    }
  }
  UrlPtr parsed(curl().url());
  if (!parsed)
    return make_error(ErrorKind::transport, "error sending request", url, "out of memory");
  CURLUcode rc = curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return HttpError{ErrorKind::invalid_url, "invalid url (" + url_for_display(url) + ")"};
  }
  char* scheme = nullptr;
  std::string scheme_text;
  if (curl().url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
    scheme_text = scheme;
    // libcurl allocated this string, so it has to go back through libcurl's own free once the text
    // is copied.
    curl().free(scheme);
  }
  if (!equals_ignoring_ascii_case(scheme_text, "http") &&
      !equals_ignoring_ascii_case(scheme_text, "https")) {
    return make_error(ErrorKind::invalid_url, "unsupported url scheme", url);
  }
  return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equals_ignoring_ascii_case(h.name, name)) return true;
  }
  return false;
}

// libcurl's list form of the request's headers: ours in order, then entries that remove the
// headers libcurl would otherwise add on its own. An entry "Name:" removes; an empty value
// is written "Name;", which libcurl sends as "Name:".
std::expected<SlistPtr, HttpError> build_header_list(const Request& request) {
  SlistPtr list;
  auto append = [&list](const std::string& line) {
    // Appending returns the head of the list, or null on failure with the old list untouched.
    // Ownership is therefore given up only after success; resetting without the release would free
    // the nodes that `next` still holds.
    curl_slist* next = curl().slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  bool ok = true;
  for (const auto& h : request.headers) {
    // Once one append has failed, `ok` short-circuits the later ones, so a list with a gap is
    // never returned.
    ok = ok && append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (!has_header(request.headers, "Accept")) ok = ok && append("Accept:");
  if (!has_header(request.headers, "Expect")) ok = ok && append("Expect:");
  // libcurl adds a form Content-Type of its own to a request that carries post fields, so the
  // removing entry is needed just where `set_request_body` sets them.
  if ((request.method == Method::post || request.body) &&
      !has_header(request.headers, "Content-Type")) {
    ok = ok && append("Content-Type:");
  }
  if (!ok)
    return std::unexpected(
        make_error(ErrorKind::transport, "error sending request", request.url, "out of memory"));
  return list;
}

// A header line's text without its line end and the blanks around it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return text::trim_ascii_blanks(s);
}

// One transfer's bookkeeping, shared with libcurl's callbacks.
struct Transfer {
  // Borrowed from the `PreparedTransfer` that also holds this object; used to ask libcurl for the
  // effective URL and the OS error.
  CURL* easy = nullptr;
  const StreamHandler* handler = nullptr;
  const runtime::AbortFlag* abort = nullptr;
  const ClientOptions* options = nullptr;
  bool following_redirects = false;

  ResponseHead head;
  // True from a status line until the blank line that ends its head; header lines outside that
  // span are ignored.
  bool in_head = false;
  bool has_location = false;
  // Set once the caller's head callback is due, even if that callback then throws. From then on
  // header lines count as trailers and failures as body errors.
  bool head_delivered = false;
  bool stopped = false;
  bool aborted = false;
  // An exception must not unwind through libcurl's C frames, so the callbacks park it here and
  // `callback_error` turns it into text after the transfer.
  std::exception_ptr failure;
  bool failed_in_head = false;  // the failure came from `on_head`

  bool should_end() const { return stopped || aborted || failure; }

  // Each status line starts afresh, so the headers of an interim answer or a followed redirect do
  // not leak into the next head.
  void start_head(std::string_view status_line) {
    head = ResponseHead{};
    in_head = true;
    has_location = false;
    // "HTTP/1.1 200 OK": version, code, optional reason phrase.
    auto first_space = status_line.find(' ');
    if (first_space == std::string_view::npos) return;
    std::string_view rest = status_line.substr(first_space + 1);
    unsigned code = 0;
    std::size_t i = 0;
    // Reads three digits at most, so the code stays below 1000 and fits 16 bits. "HTTP/1.1 404 Not
    // Found" gives 4, 40, 404 and then the reason "Not Found"; a line without digits leaves the
    // status 0.
    for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      code = code * 10 + static_cast<unsigned>(rest[i] - '0');
    }
    head.status = static_cast<std::uint16_t>(code);
    if (i < rest.size() && rest[i] == ' ') head.reason = std::string(trim(rest.substr(i + 1)));
  }

  void add_header_line(std::string_view line) {
    // A line that starts with a blank continues the previous header's value and is joined to it by
    // one space. Reading `front` relies on the caller having sorted out empty lines.
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
      auto& value = head.headers.back().value;
      value += ' ';
      value += trim(line);
      return;
    }
    auto colon = line.find(':');
    // A line without a colon is dropped rather than failing the transfer.
    if (colon == std::string_view::npos) return;
    Header h{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))};
    if (equals_ignoring_ascii_case(h.name, "Location")) has_location = true;
    head.headers.push_back(std::move(h));
  }

  // Whether the head just ended belongs to the answer the caller gets; interim answers and
  // the redirects libcurl goes on to follow do not.
  bool head_is_final() const {
    if (head.status >= 100 && head.status <= 199) return false;
    // A 302 with a Location is held back while redirects are followed, but a 304, or a 302 without
    // one, is handed over as the answer.
    if (following_redirects && head.status >= 300 && head.status <= 399 && has_location) {
      return false;
    }
    return true;
  }

  void deliver_head() {
    // Set before the callback runs, so that a callback that throws is not given the head a second
    // time.
    head_delivered = true;
    char* effective = nullptr;
    // Asked only now because redirects may have changed it; if libcurl has none to give,
    // `head.url` keeps its default.
    if (curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      head.url = effective;
    }
    try {
      if (handler->on_head && handler->on_head(head) == Flow::stop) stopped = true;
    } catch (...) {
      failure = std::current_exception();
      failed_in_head = true;
    }
  }

  bool abort_requested() {
    // Copies the token's state into a flag that stays set, so the callbacks, the loop and
    // `transfer_result` agree on why the transfer ended.
    if (abort && abort->aborted()) aborted = true;
    return aborted;
  }
};

// libcurl hands over one header line at a time, not zero-terminated. Returning anything but the
// full length makes it end the transfer, which is how a stop, an abort or an exception takes
// effect.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->head_delivered) return length;  // trailers of a chunked body
  if (t->abort_requested()) return 0;
  try {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->start_head(line);
    } else if (line.empty()) {
      // The blank line completes a head. Only a final one goes to the caller; the others are
      // overwritten by the next status line.
      if (t->in_head && t->head_is_final()) t->deliver_head();
      t->in_head = false;
    } else if (t->in_head) {
      t->add_header_line(line);
    }
  } catch (...) {
    t->failure = std::current_exception();
  }
  return t->should_end() ? 0 : length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->abort_requested()) return CURL_WRITEFUNC_ERROR;
  try {
    // Body bytes may arrive under a head that was held back; it is handed over first, so that
    // `on_head` still precedes the body.
    if (!t->head_delivered) t->deliver_head();
    if (!t->stopped && t->handler->on_chunk &&
        t->handler->on_chunk(std::string_view(data, length)) == Flow::stop) {
      t->stopped = true;
    }
  } catch (...) {
    t->failure = std::current_exception();
  }
  // CURL_WRITEFUNC_ERROR means failure whatever the length, whereas 0 would look like success for
  // an empty piece.
  return t->should_end() ? CURL_WRITEFUNC_ERROR : length;
}

// Covers the handshake, the certificate check and the local TLS set-up; a code not listed here
// ends up as a body or transport error in `error_for_code`.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

HttpError error_for_code(CURLcode code, const Transfer& t, const std::string& url,
                         const char* error_buffer) {
  // The buffer holds libcurl's account of this very transfer; the general text for the code steps
  // in when it was left empty.
  std::string detail = error_buffer[0] != '\0' ? error_buffer : curl().easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl tells its rate limit from its time limits only by its text.
      if (t.options && t.options->min_rate_window.count() > 0 &&
          std::string_view(error_buffer).starts_with("Operation too slow"))
        return make_error(ErrorKind::timed_out, "transfer too slow", url,
                          "less than " + std::to_string(t.options->min_rate) +
                              " bytes per second for " +
                              std::to_string(t.options->min_rate_window.count()) + " s");
      return make_error(ErrorKind::timed_out, "operation timed out", url);
    case CURLE_COULDNT_CONNECT: {
      long os_error = 0;
      // The OS error tells a refused connection from an unreachable network. When it stays 0 the
      // reason is empty and the message ends at the URL.
      curl().easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_error);
      std::string reason;
      if (os_error != 0) reason = std::system_category().message(static_cast<int>(os_error));
      return make_error(ErrorKind::connect, "could not connect", url, reason);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make_error(ErrorKind::resolve, "could not resolve host", url);
    case CURLE_TOO_MANY_REDIRECTS:
      return make_error(ErrorKind::too_many_redirects, "too many redirects", url);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(ErrorKind::invalid_url, "unsupported url scheme", url);
    case CURLE_URL_MALFORMAT:
      return HttpError{ErrorKind::invalid_url, "invalid url (" + url_for_display(url) + ")"};
    default:
      break;
  }
  if (is_tls_failure(code)) return make_error(ErrorKind::tls, "TLS failure", url, detail);
  // What is left is sorted by how far the answer got: with the head delivered the body broke off,
  // otherwise the request itself failed.
  if (t.head_delivered) {
    return make_error(ErrorKind::body, "error reading response body", url, detail);
  }
  return make_error(ErrorKind::transport, "error sending request", url, detail);
}

// The connection cache that all requests of one client share.
class ConnectionShare {
 public:
  ConnectionShare() : share_(curl().share_init()) {
    if (!share_) return;
    // The lock functions and their user pointer are in place before any data is shared, since
    // transfers on different threads use the share at the same time.
    curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionShare::lock);
    curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::unlock);
    // libcurl keeps this address for its lock calls, which is why the class can be neither copied
    // nor moved.
    curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~ConnectionShare() {
    // Runs while `mutexes_` still exists, because members are destroyed after the destructor's
    // body and the clean-up may take the locks.
    if (share_) curl().share_cleanup(share_);
  }
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  // Null when libcurl could not make one: requests then work without reuse.
  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionShare*>(user)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionShare*>(user)->mutexes_[index(data)].unlock();
  }
  // One mutex per kind of shared data, so a DNS look-up does not wait for the TLS session cache; a
  // value out of range falls back to the first mutex.
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace

// The result can be dropped: `stream` asks for the library again and reports a failure as an error
// of that request.
void global_init() {
#ifndef OMRA_LOAD_CURL_ON_FIRST_USE
  (void)curl_library();
#endif
}

namespace {
struct PreparedTransfer;
}  // namespace

struct Client::Impl {
  ClientOptions options;
  curl_blob ca_blob{};

  explicit Impl(ClientOptions o) : options(std::move(o)) {
    // Points into this object's own `ca_pem`, so `options` has to stay put and unchanged;
    // CURL_BLOB_COPY makes libcurl take its own copy when the option is set.
    ca_blob.data = options.ca_pem.data();
    ca_blob.len = options.ca_pem.size();
    ca_blob.flags = CURL_BLOB_COPY;
  }

  void configure(CURL* easy) const {
    // Keeps libcurl from using signals for its timeouts, which would disturb a process that runs
    // transfers on several threads.
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Without this a proxy's reply to CONNECT would reach `on_header_line` and could be taken for
    // the server's head.
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (CURLSH* shared = share()) curl().easy_setopt(easy, CURLOPT_SHARE, shared);
    if (options.user_agent)
      curl().easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.total_timeout.count() > 0) {
      curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(options.total_timeout.count()));
    }
    if (options.connect_timeout.count() > 0) {
      curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count()));
    }
    if (options.min_rate_window.count() > 0) {
      curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.min_rate));
      curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.min_rate_window.count()));
    }
    if (options.tcp_keepalive.count() > 0) {
      curl().easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
      curl().easy_setopt(easy, CURLOPT_TCP_KEEPIDLE,
                         static_cast<long>(options.tcp_keepalive.count()));
      curl().easy_setopt(easy, CURLOPT_TCP_KEEPINTVL,
                         static_cast<long>(options.tcp_keepalive.count()));
    }
    // With zero neither option is set: libcurl does not follow by default, and `head_is_final`
    // lets every 3xx through.
    if (options.max_redirects > 0) {
      curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl().easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    }
    if (!options.ca_file.empty()) curl().easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
    if (!options.ca_pem.empty()) curl().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca_blob);
  }

  std::expected<void, HttpError> prepare(PreparedTransfer& p, const Request& request,
                                         const StreamHandler& handler,
                                         const AbortToken* abort) const;

  // The connection cache, made with the client's first transfer: a client is made before the
  // library is loaded.
  CURLSH* share() const {
    // First transfers may start on several threads at once; one makes the share while the others
    // wait, and later calls only read it.
    std::call_once(share_once_, [this] { share_ = std::make_unique<ConnectionShare>(); });
    return share_->handle();
  }

 private:
  mutable std::once_flag share_once_;
  mutable std::unique_ptr<ConnectionShare> share_;
};

Client::Client(ClientOptions options) { impl_ = std::make_unique<Impl>(std::move(options)); }

Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

namespace {

std::optional<HttpError> check_request(const Request& request) {
  if (auto bad = check_url(request.url)) return bad;
  for (const auto& h : request.headers) {
    if (auto bad = check_header(h)) return bad;
  }
  return std::nullopt;
}

// One transfer with its handles and every option set, ready to run. It stays where it was
// made: libcurl holds pointers to its parts.
struct PreparedTransfer {
  EasyPtr easy;
  MultiPtr multi;
  SlistPtr headers;
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool added = false;

  PreparedTransfer() = default;
  PreparedTransfer(const PreparedTransfer&) = delete;
  PreparedTransfer& operator=(const PreparedTransfer&) = delete;
  ~PreparedTransfer() {
    // The easy handle must leave the multi handle before either is cleaned up, and the members are
    // destroyed only after this. `added` stays false when `prepare` gave up early, when the
    // handles may be null.
    if (added) curl().multi_remove_handle(multi.get(), easy.get());
  }
};

// A request that is neither a POST nor has a body keeps libcurl's default, a plain GET.
void set_request_body(CURL* e, const Request& request) {
  static const char empty[] = "";
  if (request.method != Method::post && !request.body) return;
  // An empty POST still needs a non-null pointer, or libcurl would ask a read callback for the
  // body.
  const char* body = request.body ? request.body->data() : empty;
  const curl_off_t body_size = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
  // The explicit size lets a body contain zero bytes; without it libcurl would measure the text up
  // to the first one.
  curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
  // libcurl keeps this pointer without copying, so the request has to outlive the transfer;
  // `stream` holds it by reference until the end.
  curl().easy_setopt(e, CURLOPT_POSTFIELDS, body);
  // Setting post fields turns the request into a POST, so a GET with a body needs its method name
  // put back.
  if (request.method == Method::get) curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
}

// The wait until the caller's deadline, capped; nothing when the deadline has passed.
std::optional<int> poll_wait_ms(const StreamHandler& handler) {
  if (!handler.deadline) return poll_cap_ms;
  auto deadline = handler.deadline();
  if (!deadline) return poll_cap_ms;
  // Rounded up so that a remainder below a millisecond still waits: 0.4 ms gives 1, 2500 ms is
  // capped at 1000, and a passed deadline gives nothing.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::nullopt;
  return left.count() < poll_cap_ms ? static_cast<int>(left.count()) : poll_cap_ms;
}

struct LoopEnd {
  CURLMcode multi_code = CURLM_OK;
  bool timed_out = false;
  // libcurl's verdict on the transfer, when it came to one.
  bool done = false;
  CURLcode code = CURLE_OK;
};

// Drives the transfer until it ends, a callback stops or fails it, the abort token flips or
// the caller's deadline passes.
LoopEnd run_transfer(PreparedTransfer& p, const StreamHandler& handler) {
  LoopEnd end;
  CURLM* multi = p.multi.get();
  for (;;) {
    int running = 0;
    end.multi_code = curl().multi_perform(multi, &running);
    // A finished transfer is tested before the abort flag, so an abort that comes after the last
    // byte does not spoil a complete answer here.
    if (end.multi_code != CURLM_OK || running == 0 || p.transfer.abort_requested()) break;
    auto wait_ms = poll_wait_ms(handler);
    if (!wait_ms) {
      end.timed_out = true;
      break;
    }
    end.multi_code = curl().multi_poll(multi, nullptr, 0, *wait_ms, nullptr);
    if (end.multi_code != CURLM_OK || p.transfer.abort_requested()) break;
  }
  int left = 0;
  // The verdict comes as a message, not from `multi_perform`. After an early exit there may be
  // none, and `done` stays false.
  while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == p.easy.get()) {
      end.code = message->data.result;
      end.done = true;
    }
  }
  return end;
}

HttpError callback_error(const Transfer& t, const std::string& url) {
  std::string detail = "response handler failed";
  try {
    // Rethrowing is the only way to reach the text of a stored exception; one that is not a
    // `std::exception` leaves just the general wording.
    std::rethrow_exception(t.failure);
  } catch (const std::exception& e) {
    detail += ": ";
    detail += e.what();
  } catch (...) {
  }
  // `head_delivered` is already true while `on_head` runs, so `failed_in_head` is needed to count
  // its exception as a transport error.
  if (t.head_delivered && !t.failed_in_head)
    return make_error(ErrorKind::body, "error reading response body", url, detail);
  return make_error(ErrorKind::transport, "error sending request", url, detail);
}

std::expected<StreamEnd, HttpError> transfer_result(PreparedTransfer& p, const LoopEnd& end,
                                                    const std::string& url) {
  Transfer& t = p.transfer;
  // The callbacks' own reasons come first: stopping from a callback makes libcurl report a write
  // error, which would otherwise turn a wanted stop into a failure.
  if (t.failure) return std::unexpected(callback_error(t, url));
  if (t.aborted) return std::unexpected(make_error(ErrorKind::aborted, "request aborted", url));
  if (t.stopped) return StreamEnd::stopped;
  // Must precede the test of `done`, because leaving the loop at the deadline leaves no verdict
  // either.
  if (end.timed_out)
    return std::unexpected(make_error(ErrorKind::timed_out, "operation timed out", url));
  if (end.multi_code != CURLM_OK || !end.done) {
    return std::unexpected(make_error(ErrorKind::transport, "error sending request", url,
                                      curl().multi_strerror(end.multi_code)));
  }
  if (end.code != CURLE_OK)
    return std::unexpected(error_for_code(end.code, t, url, p.error_buffer));
  if (!t.head_delivered) {
    // libcurl ended on a head it chose not to follow after all: that head is the answer.
    t.deliver_head();
    if (t.failure) return std::unexpected(callback_error(t, url));
    if (t.stopped) return StreamEnd::stopped;
  }
  return StreamEnd::completed;
}

}  // namespace

std::expected<void, HttpError> Client::Impl::prepare(PreparedTransfer& p, const Request& request,
                                                     const StreamHandler& handler,
                                                     const AbortToken* abort) const {
  // The list is built before the handles and then kept in `p`, as libcurl uses it during the
  // transfer without copying it.
  auto header_list = build_header_list(request);
  if (!header_list) return std::unexpected(header_list.error());
  p.headers = std::move(*header_list);
  p.easy.reset(curl().easy_init());
  p.multi.reset(curl().multi_init());
  if (!p.easy || !p.multi) {
    return std::unexpected(
        make_error(ErrorKind::transport, "error sending request", request.url, "out of memory"));
  }
  // Each transfer has a multi handle of its own, whose idle-connection limit (four per
  // handle) also prunes the client's shared cache: with many transfers at once every
  // finished connection would be closed instead of kept for the next request.
  curl().multi_setopt(p.multi.get(), CURLMOPT_MAXCONNECTS, 64L);

  p.transfer.easy = p.easy.get();
  p.transfer.handler = &handler;
  // A null token leaves the flag null, and `abort_requested` then reports false throughout.
  p.transfer.abort = abort ? &abort->flag() : nullptr;
  p.transfer.options = &options;
  p.transfer.following_redirects = options.max_redirects > 0;

  CURL* e = p.easy.get();
  configure(e);
  curl().easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Nothing is sent during `prepare`; libcurl first acts on these options in `run_transfer`. The
  // addresses set here lie in `p`, so it must not move from now on.
  curl().easy_setopt(e, CURLOPT_HTTPHEADER, p.headers.get());
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, p.error_buffer);
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, &p.transfer);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, &p.transfer);
  if (handler.receive_buffer > 0) {
    curl().easy_setopt(
        e, CURLOPT_BUFFERSIZE,
        static_cast<long>(std::min<std::size_t>(handler.receive_buffer, max_buffer)));
  }
  set_request_body(e, request);

  if (curl().multi_add_handle(p.multi.get(), e) != CURLM_OK) {
    return std::unexpected(make_error(ErrorKind::transport, "error sending request", request.url,
                                      "could not start the transfer"));
  }
  p.added = true;
  return {};
}

std::expected<StreamEnd, HttpError> Client::stream(const Request& request,
                                                   const StreamHandler& handler,
                                                   const AbortToken* abort) const {
  // Has to come first, because the later steps call libcurl through `curl()`, which would throw if
  // the library were missing.
  if (auto library = curl_library(); !library)
    return std::unexpected(
        make_error(ErrorKind::transport, "error sending request", request.url, library.error()));
  if (auto bad = check_request(request)) return std::unexpected(*bad);
  PreparedTransfer prepared;
  if (auto ready = impl_->prepare(prepared, request, handler, abort); !ready)
    return std::unexpected(ready.error());
  // An abort that came early ends the request before it connects. One that comes between this test
  // and the registration below is caught in `run_transfer` after its first `multi_perform`.
  if (abort && abort->aborted())
    return std::unexpected(make_error(ErrorKind::aborted, "request aborted", request.url));
  LoopEnd end;
  {
    // Wakes the poll the moment the flag flips; gone (and waited for) before the multi
    // handle is cleaned up.
    runtime::AbortCallback wake;
    if (abort)
      wake = abort->flag().on_abort([m = prepared.multi.get()] { curl().multi_wakeup(m); });
    end = run_transfer(prepared, handler);
  }
  return transfer_result(prepared, end, request.url);
}

// Collects the streamed answer into one `Response`. The callbacks capture locals by reference,
// which works because `stream` returns only after the last of them.
std::expected<Response, HttpError> Client::fetch(
    const Request& request, const AbortToken* abort,
    std::optional<std::uint64_t> max_body_bytes) const {
  Response response;
  bool too_large = false;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    response.head = head;
    auto announced = head.content_length();
    // An announced length over the limit ends the transfer before any of the body is stored; a
    // body exactly at the limit is allowed.
    if (max_body_bytes && announced && *announced > *max_body_bytes) {
      too_large = true;
      return Flow::stop;
    }
    return Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    // Needed besides the announced length, since a chunked answer names none. With a limit of 100
    // and 90 bytes held, a piece of 10 is kept and one of 11 stops the transfer before it is
    // added.
    if (max_body_bytes && response.body.size() + chunk.size() > *max_body_bytes) {
      too_large = true;
      return Flow::stop;
    }
    response.body.append(chunk);
    return Flow::proceed;
  };
  auto end = stream(request, handler, abort);
  if (!end) return std::unexpected(end.error());
  // Stopping counts as a success for `stream`, so the flag is what turns it into an error. It is
  // only set when a limit was given, so reading the limit is valid here.
  if (too_large) {
    return std::unexpected(make_error(ErrorKind::body_too_large, "response body too large",
                                      request.url,
                                      "more than " + std::to_string(*max_body_bytes) + " bytes"));
  }
  return response;
}

StatusFirst send_status_first(const Client& client, const Request& request,
                              std::optional<std::uint64_t> max_body_bytes) {
  StatusFirst answer;
  bool too_large = false;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    answer.status = head.status;
    answer.head = head;
    // A success stops right here, so its body stays empty; any other status goes on to collect
    // one.
    return head.is_success() ? Flow::stop : Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    if (max_body_bytes && answer.body.size() + chunk.size() > *max_body_bytes) {
      too_large = true;
      return Flow::stop;
    }
    answer.body.append(chunk);
    return Flow::proceed;
  };
  auto ended = client.stream(request, handler);
  // An oversized body is only emptied and sets no `failure`, while the status and head stay valid.
  if (too_large) {
    answer.body.clear();
  } else if (!ended) {
    // A transfer that breaks off after its head keeps the status: a 404 whose body is cut short
    // still reads 404, with an empty body and `failure` set.
    answer.failure = std::move(ended.error());
    answer.body.clear();
  }
  return answer;
}

}  // namespace omra::net
