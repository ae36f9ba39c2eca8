#include "site/socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "site/loopback_listener.hpp"

namespace omra::site {
namespace {

using namespace std::chrono_literals;

// Closes the socket at the end of the scope.
struct Owned {
  Socket socket = invalid_socket;
  ~Owned() { close_socket(socket); }
};

// A read would not wait. Windows reports the peer's end as POLLHUP alone, without POLLIN.
bool readable(Socket socket, int timeout_ms) {
  pollfd entry{socket, POLLIN, 0};
  return poll_sockets(&entry, 1, timeout_ms) == 1 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

// A connected pair on loopback: the client's end and the accepted one.
struct Pair {
  Owned listener;
  Owned client;
  Owned server;

  explicit Pair(std::uint16_t port = 0) {
    std::uint16_t bound = 0;
    listener.socket = listen_on_loopback(port, bound, "socket test");
    client.socket = open_socket();
    EXPECT_TRUE(connect_loopback(client.socket, bound));
    server.socket = accept_connection(listener.socket, false);
    EXPECT_NE(server.socket, invalid_socket);
  }
};

TEST(Wakeup, WakesEveryPollOnceSignalledAndNotBefore) {
  Wakeup wakeup;
  EXPECT_FALSE(readable(wakeup.socket(), 50));
  std::thread waiter([&] { EXPECT_TRUE(readable(wakeup.socket(), 5000)); });
  std::this_thread::sleep_for(50ms);
  wakeup.signal();
  waiter.join();
  // Nobody takes the datagram: later polls see it too.
  EXPECT_TRUE(readable(wakeup.socket(), 0));
  EXPECT_TRUE(readable(wakeup.socket(), 0));
}

TEST(Socket, SendingToAPeerThatHasGoneFailsInsteadOfEndingTheProcess) {
  Pair pair;
  close_socket(pair.server.socket);
  pair.server.socket = invalid_socket;
  const std::string chunk(64 * 1024, 'x');
  bool failed = false;
  // The first writes may still be taken; once the reset is back, a write fails.
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = send_some(pair.client.socket, chunk) < 0;
    if (!failed) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(failed);
}

TEST(Socket, PeekNeitherWaitsNorTakesWhatIsWaiting) {
  Pair pair;
  char byte = 0;
  // A blocking socket with nothing waiting: no wait, "would block".
  EXPECT_EQ(peek_some(pair.server.socket, &byte, 1), -1);
  EXPECT_TRUE(would_block(last_socket_error()));

  ASSERT_EQ(send_some(pair.client.socket, "ab"), 2);
  ASSERT_TRUE(readable(pair.server.socket, 5000));
  EXPECT_EQ(peek_some(pair.server.socket, &byte, 1), 1);
  EXPECT_EQ(byte, 'a');
  char both[2] = {};
  EXPECT_EQ(receive_some(pair.server.socket, both, sizeof both), 2);
  EXPECT_EQ(std::string(both, 2), "ab");

  shutdown_sending(pair.client.socket);
  ASSERT_TRUE(readable(pair.server.socket, 5000));
  EXPECT_EQ(peek_some(pair.server.socket, &byte, 1), 0);
}

TEST(LoopbackListener, AFixedPortIsTakenAgainWhileItsOldConnectionWaits) {
  std::uint16_t port = 0;
  {
    Owned probe{open_socket()};
    ASSERT_TRUE(bind_loopback(probe.socket, 0));
    port = local_port(probe.socket);
  }
  {
    // Both listeners are made as a server on a fixed port makes them.
    Pair first(port);
    // The listening side closes first, so its end of the connection waits out its time.
    close_socket(first.server.socket);
    first.server.socket = invalid_socket;
    char byte = 0;
    ASSERT_TRUE(readable(first.client.socket, 5000));
    EXPECT_EQ(receive_some(first.client.socket, &byte, 1), 0);
  }
  std::uint16_t bound = 0;
  Owned again{listen_on_loopback(port, bound, "socket test")};
  EXPECT_EQ(bound, port);
}

TEST(LoopbackListener, ATakenPortFailsWithItsText) {
  std::uint16_t port = 0;
  Owned holder{listen_on_loopback(0, port, "socket test")};
  std::uint16_t bound = 0;
  try {
    Owned second{listen_on_loopback(port, bound, "socket test")};
    ADD_FAILURE() << "a second listener took port " << port;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "socket test: cannot listen on 127.0.0.1:" + std::to_string(port) + ": ", 0),
              0u)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("another program listens on this port"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace omra::site
