#include "platform/connection_owner.hpp"

// clang-format off
// The system headers build on one another: this order.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include "platform/system_error_text.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

namespace {

std::string endpoint_text(Ipv4Endpoint e) {
  return std::to_string(e.address >> 24) + "." + std::to_string((e.address >> 16) & 0xff) + "." +
         std::to_string((e.address >> 8) & 0xff) + "." + std::to_string(e.address & 0xff) + ":" +
         std::to_string(e.port);
}

std::string table_error(unsigned long r) {
  return "GetExtendedTcpTable: " +
         system_error_text(std::error_code(static_cast<int>(r), std::system_category()));
}

}  // namespace

namespace detail {

std::expected<std::vector<std::uint8_t>, std::string> fetch_tcp_owner_table(
    const TcpTableCall& call) {
  unsigned long size = 0;
  unsigned long r = call(nullptr, &size);
  if (r != ERROR_INSUFFICIENT_BUFFER && r != NO_ERROR) return std::unexpected(table_error(r));
  if (size == 0) return std::unexpected(std::string("GetExtendedTcpTable: empty table"));
  // Connections open and close between asking for the size and fetching the table; where
  // they come quickly, or the call is slow, a buffer of exactly the size named is too small
  // again at almost every try. Room for half as many rows again absorbs that, and each
  // refusal names the size needed by then.
  std::vector<std::uint8_t> table;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const unsigned long room = size + size / 2;
    table.assign(room, 0);
    size = room;
    r = call(table.data(), &size);
    if (r == NO_ERROR) return table;
    if (r != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(table_error(r));
  }
  return std::unexpected(std::string("GetExtendedTcpTable: the table kept growing"));
}

}  // namespace detail

std::expected<ConnectionOwner, std::string> owner_in_table(std::span<const std::uint8_t> table,
                                                           Ipv4Endpoint peer, Ipv4Endpoint local) {
  auto rows = parse_tcp_owner_table(table);
  if (!rows) return std::unexpected(std::string("damaged TCP table"));
  // The connecting socket sees the roles the other way round: its local end is our peer.
  auto pid = find_owner_pid(*rows, peer, local);
  if (!pid)
    return std::unexpected("no socket connects " + endpoint_text(peer) + " to " +
                           endpoint_text(local));
  if (*pid == 0) return std::unexpected(std::string("the system names no owner of the socket"));
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (process == nullptr)
    return std::unexpected("cannot open process " + std::to_string(*pid) + ": " +
                           system_error_text(win::last_error()));
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  const BOOL ok = ::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
  const auto error = win::last_error();
  ::CloseHandle(process);
  if (!ok)
    return std::unexpected("cannot read the image of process " + std::to_string(*pid) + ": " +
                           system_error_text(error));
  buffer.resize(size);
  return ConnectionOwner{static_cast<int>(*pid), win::narrow(buffer)};
}

namespace {

// The user of the access token of `process`: the bytes of its TOKEN_USER, or the reason.
std::expected<std::vector<unsigned char>, std::string> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
    return std::unexpected("cannot open the access token: " + system_error_text(win::last_error()));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const BOOL ok = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  const auto error = win::last_error();
  ::CloseHandle(token);
  if (!ok) return std::unexpected("cannot read the token's user: " + system_error_text(error));
  return user;
}

}  // namespace

std::expected<bool, std::string> runs_as_this_user(int pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr)
    return std::unexpected("cannot open process " + std::to_string(pid) + ": " +
                           system_error_text(win::last_error()));
  auto theirs = token_user(process);
  ::CloseHandle(process);
  if (!theirs) return std::unexpected(theirs.error());
  auto ours = token_user(::GetCurrentProcess());
  if (!ours) return std::unexpected(ours.error());
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(theirs->data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ours->data())->User.Sid) != FALSE;
}

std::expected<ConnectionOwner, std::string> find_connection_owner(Ipv4Endpoint peer,
                                                                  Ipv4Endpoint local) {
  auto table = detail::fetch_tcp_owner_table([](void* buffer, unsigned long* size) {
    return ::GetExtendedTcpTable(buffer, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  });
  if (!table) return std::unexpected(table.error());
  return owner_in_table(*table, peer, local);
}

}  // namespace omra::platform
