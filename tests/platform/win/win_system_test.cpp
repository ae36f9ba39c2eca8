/*
 * Checks the parts of the platform layer that get their answers from Windows itself. Where it can,
 * a test compares the answer with something it knows by another route, such as its own process id,
 * its executable's path or a socket pair it has just opened. The connection tests share a fixture
 * that keeps Winsock running around each of them. They reach the owner lookup from three sides: a
 * recorded table, a simulated table that grows between calls, and the system's own table.
 */
#include <gtest/gtest.h>
// clang-format off
// The system headers build on one another: this order.
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/connection_owner.hpp"
#include "platform/data_protection.hpp"
#include "platform/executable_path.hpp"
#include "platform/instance_lock.hpp"
#include "platform/known_folders.hpp"
#include "platform/machine_identity.hpp"
#include "platform/memory_status.hpp"
#include "platform/os_version.hpp"
#include "platform/process_list.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

TEST(WinDataProtection, RoundTripsAndRefusesADamagedBlob) {
  const auto& protection = user_data_protection();
  std::vector<std::uint8_t> seed(32);
  // Gives 32 different bytes, 1, 8, 15 up to 218, a pattern that is most unlikely to turn up in
  // the blob by chance in the search below.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto blob = protection.protect(seed);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(std::search(blob->begin(), blob->end(), seed.begin(), seed.end()), blob->end())
      << "the secret does not appear in the clear";
  auto back = protection.unprotect(*blob);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, seed);

  auto damaged = *blob;
  // XOR with a nonzero value is sure to change the byte, so this blob differs from the good one in
  // exactly one place.
  damaged.back() ^= 0x5a;
  auto refused = protection.unprotect(damaged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "CryptUnprotectData failed");
  EXPECT_FALSE(protection.unprotect(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(WinInstanceLock, TheNamedMutexTellsASecondStartFromTheFirst) {
  // The process id keeps two test runs on one machine from meeting on the same mutex name.
  const std::string name = "OmraLauncher-Test-" + std::to_string(::GetCurrentProcessId());
  {
    auto first = InstanceLock::acquire(name);
    EXPECT_EQ(first.state(), InstanceLockState::acquired);
    auto second = InstanceLock::acquire(name);
    EXPECT_EQ(second.state(), InstanceLockState::held_elsewhere);
    // The later start also has a handle, and a named mutex lives until its last handle closes.
    // Both locks therefore have to leave this scope before the name can be acquired afresh.
    EXPECT_NE(second.handle(), nullptr);
  }
  // Every handle closed: the name is gone and the next start is the first again.
  EXPECT_EQ(InstanceLock::acquire(name).state(), InstanceLockState::acquired);
}

TEST(WinSystemFacts, FoldersPathsMemoryAndVersionComeFromTheSystem) {
  auto roaming = roaming_app_data_dir();
  ASSERT_TRUE(roaming);
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(fs::is_directory(*roaming));

  auto exe = current_executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*exe));
  EXPECT_EQ(exe->extension(), ".exe");

  auto memory = read_memory_status();
  // Both values are optional and are dereferenced below, so their presence is asserted first.
  ASSERT_TRUE(memory.total_bytes && memory.available_bytes);
  EXPECT_GT(*memory.total_bytes, 0u);
  EXPECT_LE(*memory.available_bytes, *memory.total_bytes);

  auto version = read_windows_version();
  ASSERT_TRUE(version) << version.error();
  // Only lower bounds, since the test has to pass on whichever Windows runs it.
  EXPECT_GE(version->major, 6u);
  EXPECT_GT(version->build, 0u);
}

TEST(WinMachineIdentity, ReadsTheRegistryTheSystemVolumeAndTheAdapters) {
  auto guid = read_machine_guid();
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->size(), 36u) << *guid;  // a GUID's text form
  // Registry strings are often stored with their terminating null. Had it been kept, the text
  // would be 37 characters long and would not equal the same id read without it.
  EXPECT_EQ(guid->back() == '\0', false);
  EXPECT_TRUE(read_system_volume_serial());
  // An Ethernet-style hardware address has six bytes. A machine without adapters gives an empty
  // list, which passes.
  for (const auto& address : read_adapter_addresses()) EXPECT_EQ(address.size(), 6u);
  auto id = read_machine_identity();
  EXPECT_EQ(id.machine_id, guid);
  EXPECT_NE(id.cpu.max_leaf, 0u);
}

TEST(WinProcessList, ListsThisProcessWithItsImage) {
  auto exe = current_executable_path();
  ASSERT_TRUE(exe);
  const auto self = static_cast<int>(::GetCurrentProcessId());
  // The check on the image sits inside the loop and would be skipped if this process were not
  // listed; the flag turns that case into a failure.
  bool found = false;
  for (const auto& p : list_processes())
    if (p.pid == self) {
      found = true;
      EXPECT_TRUE(executable_named(p.executable, win::narrow(exe->filename().native())))
          << p.executable;
    }
  EXPECT_TRUE(found);
}

class WinConnectionOwner : public ::testing::Test {
 protected:
  // Socket calls fail until WSAStartup has succeeded, and each successful start needs its own
  // WSACleanup. A fatal failure here keeps the test body from running.
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }
};

// Builds a table of one row: the row count, then state, local address and port, remote address and
// port, and the owner's process id, 28 bytes in all. Ports lie high byte first, so 51000, which is
// 0xc738, is stored as the bytes c7 38 and reads as 0x38c7 in a little-endian word.
std::vector<std::uint8_t> one_row_table(std::uint32_t pid) {
  // 127.0.0.1:51000 -> 127.0.0.1:2106, established, in the buffer's own layout.
  const std::uint32_t words[] = {1, 5, 0x0100007f, 0x38c7, 0x0100007f, 0x3a08, pid};
  std::vector<std::uint8_t> bytes(sizeof words);
  std::memcpy(bytes.data(), words, sizeof words);
  return bytes;
}

// Wine's table names no owner (process 0 on every row), so the owner lookup runs against a
// recorded row that names this process; the system's own answer is left to a Windows machine.
TEST_F(WinConnectionOwner, RecordedRowLeadsToTheOwnersImage) {
  // Endpoints hold the address and port as plain numbers, 0x7f000001 where the table has
  // 0x0100007f, so a match also proves that the lookup converts the byte order.
  const Ipv4Endpoint client{0x7f000001, 51000}, server{0x7f000001, 2106};
  auto owner = owner_in_table(one_row_table(::GetCurrentProcessId()), client, server);
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(owner->pid, static_cast<int>(::GetCurrentProcessId()));
  auto exe = current_executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(executable_named(owner->executable, win::narrow(exe->filename().native())));

  // The row matches both ends, but process 0 counts as no owner, so the lookup still fails.
  EXPECT_FALSE(owner_in_table(one_row_table(0), client, server));
  // The local end alone is not enough: with another remote port the same row must not match.
  auto other = owner_in_table(one_row_table(::GetCurrentProcessId()), client,
                              Ipv4Endpoint{0x7f000001, 7777});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "no socket connects 127.0.0.1:51000 to 127.0.0.1:7777");
}

// Other programs open connections all the time, so the table can grow between asking for its
// size and fetching it, at every try where the call is slow. A table that grows that way at
// every call is still fetched whole; one that outgrows any buffer ends the lookup.
TEST_F(WinConnectionOwner, ATableThatGrowsBetweenCallsIsStillFetched) {
  struct Case {
    const char* name;
    std::uint32_t growth_per_call;  // rows; 0: the table doubles
    bool fetched;
  };
  const Case cases[] = {
      {"a row a call", 1, true},
      {"ten rows a call", 10, true},
      {"a thousand rows a call", 1000, true},
      {"doubling at every call", 0, false},
  };
  constexpr unsigned long row_bytes = 6 * 4;
  for (const auto& c : cases) {
    std::uint32_t rows = 3;
    int calls = 0;
    // Plays the system call: a null or short buffer gets the needed size and an error, a large
    // enough one gets the table.
    auto table = detail::fetch_tcp_owner_table([&](void* buffer, unsigned long* size) {
      ++calls;
      // The count is taken before the table grows, so a reported size is already too small at the
      // next call. Starting from 3 rows and adding one, the first call asks for 4 + 3 * 24 = 76
      // bytes and the second needs 100. A caller that allocates just what it was told never
      // catches up.
      const std::uint32_t now = rows;
      rows += c.growth_per_call == 0 ? rows : c.growth_per_call;
      const unsigned long needed = 4 + now * row_bytes;
      if (buffer == nullptr || *size < needed) {
        *size = needed;
        return static_cast<unsigned long>(ERROR_INSUFFICIENT_BUFFER);
      }
      // The row count comes first, then the rows, with process ids counting up from 1. The last
      // row's id thus equals the number of rows, which the check after parsing relies on to show
      // that the end of the table was filled too.
      std::vector<std::uint32_t> words{now};
      for (std::uint32_t r = 0; r < now; ++r)
        words.insert(words.end(), {5, 0x0100007f, 0x38c7, 0x0100007f, 0x3a08, r + 1});
      std::memcpy(buffer, words.data(), words.size() * 4);
      return static_cast<unsigned long>(NO_ERROR);
    });
    if (!c.fetched) {
      ASSERT_FALSE(table) << c.name;
      EXPECT_EQ(table.error(), "GetExtendedTcpTable: the table kept growing") << c.name;
      continue;
    }
    ASSERT_TRUE(table) << c.name << ": " << table.error();
    auto parsed = parse_tcp_owner_table(*table);
    ASSERT_TRUE(parsed) << c.name;
    ASSERT_FALSE(parsed->empty()) << c.name;
    EXPECT_EQ(parsed->back().pid, parsed->size()) << c.name << ": every row filled";
    // Getting the table in the end is not enough; the fetch has to outrun the growth within four
    // calls.
    EXPECT_LE(calls, 4) << c.name;
  }
}

// The system's table holds a connection made here, read through the same layout.
TEST_F(WinConnectionOwner, TheSystemTableListsALoopbackConnection) {
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The socket was bound to port 0, which lets the system choose a free port. getsockname writes
  // the chosen one into address, and both the connect and the lookup below use it.
  int length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The system completes the connection from the listener's backlog, so connect returns before
  // accept is called and one thread can play both ends.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SOCKET accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  sockaddr_in peer{};
  length = sizeof peer;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length);

  // The far side of the accepted socket is the client's own end. Passing it first asks for the
  // client's row, not the accepted socket's row, which holds the same two ends the other way
  // round.
  const Ipv4Endpoint peer_end{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)};
  const Ipv4Endpoint local_end{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
  auto owner = find_connection_owner(peer_end, local_end);
  // On Windows the owner is this process; Wine finds the row but names process 0.
  if (owner)
    EXPECT_EQ(owner->pid, static_cast<int>(::GetCurrentProcessId()));
  else
    EXPECT_EQ(owner.error(), "the system names no owner of the socket");
  ::closesocket(accepted);
  ::closesocket(client);
  ::closesocket(listener);
}

}  // namespace
}  // namespace omra::platform
