// A local TLS tunnel: listeners on a loopback address whose accepted connections are each
// carried over a new TLS connection to an upstream host, byte for byte in both directions,
// with half-closes passed through (a client that ends its sending still gets the answer).
//
// The relay owns its threads: one runs the listeners and the admission check, so that a slow
// check never holds up the bytes of connections already relayed; the others each own the
// connections handed to them in turn, every connection wholly on one of them
// (relay_connection.cpp says what that gives). Name lookups run on threads of their own that
// neither `stop` nor another lookup waits for. `stop` (or the destructor) closes everything,
// resetting every connection that had not ended cleanly, and joins the relay's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runtime/thread_group.hpp"
#include "tunnel/name_lookup.hpp"
#include "tunnel/tls_client_config.hpp"

namespace omra::tunnel {

struct RelayRoute {
  // 0: a port the system picks.
  std::uint16_t local_port = 0;
  // Where the TCP connection goes; a name is resolved and its addresses tried in order.
  std::string upstream_host;
  std::uint16_t upstream_port = 0;
  // The name the server's certificate must be valid for, and the requested server name when
  // it is a DNS name; empty: `upstream_host`.
  std::string server_name;
};

// One accepted connection, IPv4 addresses and ports in host byte order.
struct RelayPeer {
  std::uint32_t peer_address = 0;
  std::uint16_t peer_port = 0;
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
};

// The stage at which a relayed connection failed.
enum class RelayStage {
  server_name,
  resolve,
  connect,
  tls,
  tls_handshake,
  read_from_client,
  write_to_upstream,
  read_from_upstream,
  write_to_client,
  close_toward_upstream,
  relay,  // anything else
};

// "server name", "resolve", "connect", "tls", "tls handshake", "read from client", "write to
// upstream", "read from upstream", "write to client", "close toward upstream", "relay".
std::string_view stage_text(RelayStage stage);

// Why a relayed connection ended early: the stage that failed and the whole text, which
// begins with the stage's text or names it ("connect 127.0.0.1:5273: timed out").
struct RelayFailure {
  RelayStage stage = RelayStage::relay;
  std::string text;
  // Reads as its text, for a handler that only logs it.
  operator const std::string&() const { return text; }
};

// Why the relay could not start: a route's listener could not be opened, or (with
// `thread_refused`) the system refused one of the relay's threads.
struct RelayBindError {
  // The route's port whose listener could not be opened; 0 for a refused thread.
  std::uint16_t local_port = 0;
  std::error_code error;
  bool thread_refused = false;
};

// The relay threads' look-ahead window by default (see `TlsRelayOptions::idle_poll`): long
// enough to cover a round trip over loopback; none on a machine with fewer than four
// processors, where a looking thread would take a processor from the game client itself.
std::chrono::microseconds default_idle_poll();

struct TlsRelayOptions {
  // An IPv4 address literal.
  std::string listen_address = "127.0.0.1";
  std::vector<RelayRoute> routes;
  std::shared_ptr<const TlsClientConfig> tls;

  // Decides whether an accepted connection is relayed, or says why it cannot tell; empty
  // admits every connection. A connection not admitted is closed at once.
  std::function<std::expected<bool, std::string>(const RelayPeer&)> admit;
  // The most connections relayed at once; one more is refused at once, before the admission
  // check. A game client opens a few.
  std::size_t max_connections = 32;

  // What happens inside the running relay; each may be empty. `on_listening` runs on the
  // thread that calls `start`, the others on the relay's threads, and none may call `stop`.
  std::function<void(const RelayRoute&, std::uint16_t bound_port)> on_listening;
  std::function<void(std::uint16_t local_port, const std::string& error)> on_accept_failed;
  // A connection that `admit` refused; one whose check failed, with the check's error; one
  // past `max_connections`.
  std::function<void(const RelayPeer&)> on_rejected;
  std::function<void(const RelayPeer&, const std::string& error)> on_admission_failed;
  std::function<void(const RelayPeer&)> on_too_many;
  // A connection that ended with an error (connect, handshake or copying), or whose upstream
  // ended without its close_notify; a clean end is not reported.
  std::function<void(std::uint16_t local_port, const RelayFailure& failure)> on_relay_failed;

  // The wait after a failed accept, so that a lasting failure (no descriptors left) does not
  // turn the loop into a busy one.
  std::chrono::milliseconds accept_retry_pause{100};
  // Per direction of each connection: the most read from the client, or received from the
  // upstream, before it is passed on. A bulk upload moved a quarter slower with 64 KiB, the
  // relay's thread then spending its time on the system calls between the records.
  // A connection holds them only while it has bytes in them.
  std::size_t buffer_size = 256 * 1024;
  // After a failure, how long the client may go without taking any of the bytes still due to
  // it before its connection is reset: while it takes them, it has the time it needs.
  std::chrono::milliseconds last_bytes_wait{30000};
  // How long the upstream's name lookup, connect and TLS handshake may take together; past it
  // the connection ends with "resolve {host}: timed out", "connect ...: timed out" or "tls
  // handshake: timed out".
  std::chrono::milliseconds connect_timeout{15000};
  // How long a relay thread whose work came soon after it went idle looks for the next piece
  // without sleeping (see relay_thread.hpp); zero: it always sleeps at once.
  std::chrono::microseconds idle_poll = default_idle_poll();
  // How the upstream's name is looked up; it may take as long as it likes (see name_lookup.hpp).
  NameLookup lookup = system_lookup;
  // How the relay's threads are started; empty: as std::thread does.
  runtime::ThreadGroup::Starter thread_starter;
};

class TlsRelay {
 public:
  // Opens every route's listener (with address reuse, not inherited by child processes)
  // before it keeps any of them: on the first failure those already opened are closed again
  // and that route's error is returned, so a failed start holds no port. On success every
  // listener accepts; `on_listening` has run for each route in order. When one of the relay's
  // threads cannot be started, those started are stopped again, the listeners closed, and the
  // error says so.
  static std::expected<std::unique_ptr<TlsRelay>, RelayBindError> start(TlsRelayOptions options);

  // Stops, as `stop` does.
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  // Closes the listeners and every relayed connection at once and joins the relay's threads;
  // a name lookup still under way is left to end on its own, and its answer goes nowhere.
  // Safe to call more than once; must not be called from one of the relay's callbacks.
  void stop();

  // The listening ports in route order.
  const std::vector<std::uint16_t>& local_ports() const;
  // Connections admitted and not yet ended.
  std::size_t active_relays() const;

  class Impl;

 private:
  explicit TlsRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace omra::tunnel
