// Which process holds the other end of a TCP connection made on this machine: the local
// tunnel admits a connection only when the program that opened it is the game client.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace omra::platform {

// An IPv4 address and port, both in host byte order (127.0.0.1 is 0x7f000001).
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;

  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

struct ConnectionOwner {
  int pid = 0;
  // The full path of the process's executable image as the system reports it.
  std::string executable;
};

// The process that owns the connecting end of a connection this process accepted:
// `peer` is the accepted socket's peer address (the connecting socket's own address) and
// `local` the accepted socket's local address. When several processes hold that socket
// (it was inherited), the one with the lowest id counts, which is the one that made it unless
// ids have wrapped. Fails with the reason when no socket, no holder or no image is found.
std::expected<ConnectionOwner, std::string> find_connection_owner(Ipv4Endpoint peer,
                                                                  Ipv4Endpoint local);

// The inode of the socket with exactly this local and remote address in the text of a
// kernel TCP table (/proc/net/tcp, or /proc/net/tcp6 where IPv4 appears mapped into IPv6).
// Rows without an inode (closed sockets waiting out their time) are passed over.
std::optional<std::uint64_t> find_socket_inode(std::string_view table, Ipv4Endpoint local,
                                               Ipv4Endpoint remote);

}  // namespace omra::platform
