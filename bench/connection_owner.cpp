// Who holds the connecting end of a loopback connection, as the game client tunnel asks it of
// every connection it accepts, against the same answer from the kernel's TCP tables:
//   BM_FindConnectionOwner   find_connection_owner: the socket's inode, then its holder
//   BM_InodeByAddress        the inode alone, asked of the kernel by the two addresses
//   BM_InodeFromTables       the inode alone from /proc/net/tcp (and /proc/net/tcp6 where it is
//                            not in the first), as it was found before
// The connection is this process's own; `sockets` counts the TCP sockets of the system at the
// time, which the tables' cost grows with.
#include "platform/connection_owner.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using omra::platform::Ipv4Endpoint;

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A loopback connection of this process: the accepted socket's peer and local ends.
struct Connection {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int accepted = -1;
  Ipv4Endpoint peer;
  Ipv4Endpoint local;

  Connection() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in p{};
    n = sizeof p;
    accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&p), &n);
    peer = {ntohl(p.sin_addr.s_addr), ntohs(p.sin_port)};
    local = {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  }
  ~Connection() {
    ::close(accepted);
    ::close(client);
    ::close(listener);
  }
};

void count_sockets(benchmark::State& state) {
  std::string tcp = read_all("/proc/net/tcp") + read_all("/proc/net/tcp6");
  state.counters["sockets"] = static_cast<double>(std::count(tcp.begin(), tcp.end(), '\n'));
}

void BM_FindConnectionOwner(benchmark::State& state) {
  Connection c;
  for (auto _ : state) {
    auto owner = omra::platform::find_connection_owner(c.peer, c.local);
    if (!owner || owner->pid != ::getpid()) return state.SkipWithError("wrong owner");
  }
  count_sockets(state);
}

void BM_InodeByAddress(benchmark::State& state) {
  Connection c;
  for (auto _ : state) {
    auto inode = omra::platform::detail::socket_inode_by_address(c.peer, c.local);
    if (!inode) return state.SkipWithError("no inode");
    benchmark::DoNotOptimize(inode);
  }
  count_sockets(state);
}

void BM_InodeFromTables(benchmark::State& state) {
  Connection c;
  for (auto _ : state) {
    auto inode = omra::platform::find_socket_inode(read_all("/proc/net/tcp"), c.peer, c.local);
    if (!inode)
      inode = omra::platform::find_socket_inode(read_all("/proc/net/tcp6"), c.peer, c.local);
    if (!inode) return state.SkipWithError("no inode");
    benchmark::DoNotOptimize(inode);
  }
  count_sockets(state);
}

}  // namespace

BENCHMARK(BM_FindConnectionOwner)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InodeByAddress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InodeFromTables)->Unit(benchmark::kMicrosecond);
