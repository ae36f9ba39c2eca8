#include "platform/connection_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>

#include "support/spawned_program.hpp"

namespace omra::platform {
namespace {

constexpr std::uint32_t loopback = 0x7f000001;

TEST(FindSocketInode, PicksTheRowWithBothEndsAndAnInode) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:0835 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 1001 1 0000000000000000 100 0 0 10 0\n"
      // The accepted side of the connection: the same two ends the other way round.
      "   1: 0100007F:0835 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        "
      "0 1002 1 0000000000000000 20 4 30 10 -1\n"
      // An earlier connection with the same ends, closed and waiting out its time: no inode.
      "   2: 0100007F:C350 0100007F:0835 06 00000000:00000000 03:00001000 00000000     0        "
      "0 0 3 0000000000000000\n"
      "   3: 0100007F:C350 0100007F:0835 01 00000000:00000000 00:00000000 00000000  1000        "
      "0 1003 1 0000000000000000 20 4 30 10 -1\n"
      "   garbage line\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st\n"
      // ::1 is not an IPv4 address and never matches.
      "   0: 00000000000000000000000001000000:C351 00000000000000000000000001000000:0835 01 "
      "00000000:00000000 00:00000000 00000000     0        0 2001 1\n"
      // ::ffff:127.0.0.1, as a dual-stack socket connected to 127.0.0.1 shows it.
      "   1: 0000000000000000FFFF00000100007F:C352 0000000000000000FFFF00000100007F:0835 01 "
      "00000000:00000000 00:00000000 00000000     0        0 2002 1\n";

  struct Case {
    const std::string* table;
    std::uint16_t local_port;
    std::uint16_t remote_port;
    std::optional<std::uint64_t> inode;
  };
  const Case cases[] = {
      {&tcp, 0xC350, 0x0835, 1003},         {&tcp, 0x0835, 0xC350, 1002},
      {&tcp, 0xC351, 0x0835, std::nullopt}, {&tcp6, 0xC351, 0x0835, std::nullopt},
      {&tcp6, 0xC352, 0x0835, 2002},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_socket_inode(*c.table, {loopback, c.local_port}, {loopback, c.remote_port}),
              c.inode)
        << c.local_port << " -> " << c.remote_port;
  }
  // The address counts, not only the port.
  EXPECT_EQ(find_socket_inode(tcp, {0x7f000002, 0xC350}, {loopback, 0x0835}), std::nullopt);
}

// A listener on 127.0.0.1 with a port the system picks.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }

  // Accepts one connection; the accepted socket's peer and local ends.
  std::pair<Ipv4Endpoint, Ipv4Endpoint> accept_one(int* accepted) {
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    *accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &n, SOCK_CLOEXEC);
    sockaddr_in local{};
    n = sizeof local;
    ::getsockname(*accepted, reinterpret_cast<sockaddr*>(&local), &n);
    return {{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)},
            {ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)}};
  }
};

std::string own_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(FindConnectionOwner, FindsThisProcessForBothAddressFamilies) {
  Listener listener;
  for (int family : {AF_INET, AF_INET6}) {
    int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc = -1;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(listener.port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(listener.port);
      inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
      rc = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ASSERT_EQ(rc, 0) << family;
    int accepted = -1;
    auto [peer, local] = listener.accept_one(&accepted);

    // Asked of the kernel by address, the inode is the connecting socket's own.
    struct stat client_socket {};
    ASSERT_EQ(::fstat(client, &client_socket), 0);
    EXPECT_EQ(detail::socket_inode_by_address(peer, local), std::uint64_t{client_socket.st_ino})
        << family;

    auto owner = find_connection_owner(peer, local);
    ASSERT_TRUE(owner.has_value()) << owner.error();
    EXPECT_EQ(owner->pid, ::getpid());
    EXPECT_EQ(owner->executable, own_executable());
    ::close(accepted);
    ::close(client);
  }
}

// Runs bash, which opens the connection itself through its /dev/tcp redirection.
test::SpawnedProgram bash_running(const std::string& script) {
  return test::SpawnedProgram("/bin/bash", {"-c", script});
}

TEST(FindConnectionOwner, FindsAnotherProcessAndItsImage) {
  Listener listener;
  test::SpawnedProgram child = bash_running(
      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port) + "; read -t 10 -u 3 line");
  ASSERT_TRUE(child.started());
  int accepted = -1;
  auto [peer, local] = listener.accept_one(&accepted);

  auto owner = find_connection_owner(peer, local);
  ASSERT_TRUE(owner.has_value()) << owner.error();
  EXPECT_EQ(owner->pid, child.pid());
  EXPECT_EQ(owner->executable, std::filesystem::canonical("/bin/bash").string());

  ::close(accepted);
  child.wait();
}

TEST(FindConnectionOwner, ConnectionOfAnExitedProcessHasNoOwner) {
  Listener listener;
  test::SpawnedProgram child =
      bash_running("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port));
  ASSERT_TRUE(child.started());
  child.wait();
  int accepted = -1;
  auto [peer, local] = listener.accept_one(&accepted);

  auto owner = find_connection_owner(peer, local);
  EXPECT_FALSE(owner.has_value());
  ::close(accepted);
}

// The user check of the Minecraft tunnel: this process and a child of its own run as this
// user; init runs as root, which no test runs as; a process that has gone cannot be asked.
TEST(RunsAsThisUser, TellsThisUsersProcessesFromOthers) {
  test::SpawnedProgram child = bash_running("read -t 10 line");
  ASSERT_TRUE(child.started());
  using Answer = std::expected<bool, std::string>;
  EXPECT_EQ(runs_as_this_user(::getpid()), Answer(true));
  EXPECT_EQ(runs_as_this_user(child.pid()), Answer(true));
  if (::geteuid() != 0) EXPECT_EQ(runs_as_this_user(1), Answer(false));
  child.kill();
  auto gone = runs_as_this_user(child.pid());
  EXPECT_FALSE(gone.has_value());
}

TEST(FindConnectionOwner, UnknownConnectionHasNoOwner) {
  Listener listener;
  EXPECT_EQ(detail::socket_inode_by_address({loopback, 1}, {loopback, listener.port}),
            std::nullopt);
  auto owner = find_connection_owner({loopback, 1}, {loopback, listener.port});
  ASSERT_FALSE(owner.has_value());
  EXPECT_NE(owner.error().find("no socket"), std::string::npos) << owner.error();
}

}  // namespace
}  // namespace omra::platform
