// The site's community API over the accounts of `AccountApi`: the characters of every account,
// the general and per-server chats, private messages, the clan chat, the player list with
// presence, and the event streams that carry new messages as they are posted. Messages are
// kept in a state file when one is given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "site/account_api.hpp"
#include "site/http_server.hpp"

namespace omra::site {

class CommunityApi {
 public:
  struct Options {
    std::filesystem::path state_file;
    // How many of the newest messages a stream sends first when it connects.
    std::size_t backlog = 50;
    // How many messages are kept; older ones are dropped.
    std::size_t kept = 2000;
  };

  CommunityApi(AccountApi& accounts, Options options);

  std::expected<void, std::string> load();

  // The answer to a request of the community API, or nothing when the path is none of its own.
  std::optional<Response> handle(const Request& request);

  // The characters of an account on a game server: the account's name and its mage.
  static std::vector<std::string> characters_of(const std::string& username, std::int64_t server);

  struct Message {
    std::uint64_t id = 0;
    // "general", "server", "pm" or "clan".
    std::string channel;
    std::int64_t server = 0;
    std::string from;
    std::string to;  // pm only
    std::string text;
    std::int64_t ts = 0;
  };

 private:
  using Filter = std::function<bool(const Message&)>;

  Response post(const Request& request, const std::string& path, const std::string& user);
  Response query(const Request& request, const std::string& path, const std::string& user);
  Response stream(Filter filter);
  std::uint64_t add(Message message);
  std::optional<std::string> owner_of(const std::string& character, std::int64_t server) const;
  void save();

  AccountApi& accounts_;
  Options options_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;  // ascending ids
  std::uint64_t next_id_ = 1;
  // Last presence ping of each account.
  std::map<std::string, std::int64_t> seen_;
};

// The JSON object a stream event and a feed entry carry for one message.
std::string message_json(const CommunityApi::Message& m);

}  // namespace omra::site
