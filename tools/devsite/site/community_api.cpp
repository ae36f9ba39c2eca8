/*
 * Serves chats, private messages, clan chat and presence from one list of messages in memory.
 * `handle` picks the route by path, checks the method, lets `accounts_` identify the user where
 * the route needs one, and passes the rest to `post`, `query` or `stream`. New messages of all
 * four channels go through `add`, which numbers them, trims the list and saves it; feeds and
 * streams then filter that same list by channel and server. `mutex_` guards the list and the
 * presence map. `load` has to come before the first post when a state file is used, because `add`
 * rewrites that file from memory.
 */
#include "site/community_api.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"
#include "site/api_request.hpp"
#include "site/state_file.hpp"

namespace omra::site {

namespace {

// Longer messages are refused; the launcher itself sends at most a few hundred characters.
constexpr std::size_t max_message_bytes = 2000;
// An account counts as in the launcher this long after its last presence ping (the chat
// window pings every 20 s); one with a live join ticket counts as in game.
constexpr std::int64_t presence_seconds = 90;
// Clan info gives this name and clan id 1 to every character, so the clan chat is split by server
// alone.
constexpr const char* clan_name = "Omra Demo Clan";
// Per-server chat lines posted from the launcher carry this mark before the character.
constexpr std::string_view launcher_sender = "[AFK] ";

// The whole text has to be a decimal number: "42" and "-5" pass, while "", "+5", "12x" and a
// number beyond 64 bits give nothing. The callers therefore treat a malformed parameter just like
// an absent one.
std::optional<std::int64_t> integer(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // `from_chars` stops quietly at the first character it can't use, so the end position is
  // compared as well; without that "12x" would count as 12.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

Response error(int status, std::string_view what) {
  json::Writer w;
  w.begin_object();
  w.key("error");
  w.string(what);
  w.end_object();
  return json_answer(status, w.take());
}

// Message times and presence pings take their time from the account API, so the ages worked out in
// `query` compare values of one clock.
std::int64_t now_seconds(const AccountApi& accounts) { return accounts.now(); }

}  // namespace

// The shape depends on the channel: a private message names both ends as "from" and "to", any
// other message has its sender under "char". In the general chat that sender is the account name,
// not a character. The keys differ from those `save` writes, so this text can't be read back by
// `load`.
std::string message_json(const CommunityApi::Message& m) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.u64(m.id);
  if (m.channel == "pm") {
    w.key("from");
    w.string(m.from);
    w.key("to");
    w.string(m.to);
  } else {
    w.key("char");
    w.string(m.from);
  }
  w.key("msg");
  w.string(m.text);
  w.key("server");
  w.i64(m.server);
  w.key("ts");
  w.i64(m.ts);
  w.end_object();
  return w.take();
}

CommunityApi::CommunityApi(AccountApi& accounts, Options options)
    : accounts_(accounts), options_(std::move(options)) {}

// Characters are derived from the name and not stored: "bob" on server 1 or 2 has "bob" and
// "bobMage". Any other server yields an empty list, which makes the ownership checks in `handle`,
// `post` and `query` fail there.
std::vector<std::string> CommunityApi::characters_of(const std::string& username,
                                                     std::int64_t server) {
  if (server != 1 && server != 2) return {};
  return {username, username + "Mage"};
}

// Fills the list from the state file and sets the id counter. It is meant for a fresh object: the
// order check also compares with messages already in the list, so loading the same messages twice
// fails.
std::expected<void, std::string> CommunityApi::load() {
  std::lock_guard lock(mutex_);
  auto state = read_state_file(options_.state_file, "messages");
  if (!state) return std::unexpected(state.error());
  // A read that succeeds without a document is a normal start: the list stays empty and ids begin
  // at 1.
  if (!*state) return {};
  const json::Value& document = **state;
  for (const auto& item : document.find("messages")->as_array()) {
    Message m;
    auto id = integer_member(item, "id");
    // Ids have to be positive and strictly rising, because `stream` finds its place by binary
    // search and takes 0 to mean "before the first message". Ids 3, 7, 9 load; 3, 7, 7 are
    // refused.
    if (!id || *id <= 0 ||
        (!messages_.empty() && static_cast<std::uint64_t>(*id) <= messages_.back().id))
      return std::unexpected(options_.state_file.string() + ": message ids out of order");
    m.id = static_cast<std::uint64_t>(*id);
    // Only the id is mandatory; other members that can't be read become an empty text or 0.
    m.channel = text_member(item, "channel").value_or("");
    m.server = integer_member(item, "server").value_or(0);
    m.from = text_member(item, "from").value_or("");
    m.to = text_member(item, "to").value_or("");
    m.text = text_member(item, "text").value_or("");
    m.ts = integer_member(item, "ts").value_or(0);
    messages_.push_back(std::move(m));
  }
  // Numbering goes on after the highest id loaded: with a last id of 7 the next message gets 8, so
  // a client's "since" value keeps its meaning over a restart.
  next_id_ = messages_.empty() ? 1 : messages_.back().id + 1;
  return {};
}

// Writes the complete list each time, so the caller holds `mutex_` to keep it from changing
// meanwhile. The member names must stay in step with those `load` reads. Without a state file the
// messages live in memory only.
void CommunityApi::save() {
  if (options_.state_file.empty()) return;
  json::Writer w(json::Layout::pretty);
  w.begin_object();
  w.key("messages");
  w.begin_array();
  for (const Message& m : messages_) {
    w.begin_object();
    w.key("id");
    w.u64(m.id);
    w.key("channel");
    w.string(m.channel);
    w.key("server");
    w.i64(m.server);
    w.key("from");
    w.string(m.from);
    w.key("to");
    w.string(m.to);
    w.key("text");
    w.string(m.text);
    w.key("ts");
    w.i64(m.ts);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  write_state_file(options_.state_file, w.take());
}

// The caller must hold `mutex_`: taking the id and appending have to be one step, or the list
// could lose its ascending order. The lock isn't taken here since `post` already has it and
// `std::mutex` can't be locked twice by one thread.
std::uint64_t CommunityApi::add(Message message) {
  message.id = next_id_++;
  messages_.push_back(std::move(message));
  // Drops from the front, where the oldest messages are: with 2000 kept, the 2001st message pushes
  // out the first. The ids of the others don't change, so stream positions stay valid.
  if (messages_.size() > options_.kept)
    messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(
                                                               messages_.size() - options_.kept));
  save();
  return messages_.back().id;
}

// Tries the derived characters of each account in turn, and the first account that has the name
// wins. `post` uses it to refuse private messages to characters that don't exist on that server.
std::optional<std::string> CommunityApi::owner_of(const std::string& character,
                                                  std::int64_t server) const {
  for (const std::string& name : accounts_.usernames()) {
    auto chars = characters_of(name, server);
    if (std::find(chars.begin(), chars.end(), character) != chars.end()) return name;
  }
  return std::nullopt;
}

std::optional<Response> CommunityApi::handle(const Request& request) {
  const std::string path(path_of(request));
  static const char* const posts[] = {"/api/chat/send", "/api/pm/send", "/api/clan/send",
                                      "/api/presence/ping"};
  static const char* const queries[] = {"/api/chars",     "/api/chat",      "/api/pm/history",
                                        "/api/clan/info", "/api/clan/feed", "/api/players"};
  static const char* const streams[] = {"/api/chat/stream", "/api/pm/stream", "/api/clan/stream"};
  auto among = [&path](const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* p) { return path == p; });
  };
  const bool is_post = among(posts);
  const bool is_query = among(queries);
  const bool is_stream = among(streams);
  if (!is_post && !is_query && !is_stream) return std::nullopt;
  // The method is checked before the account, so a GET on a posting path is answered with 405
  // whoever sends it.
  if (request.method != (is_post ? "POST" : "GET")) return error(405, "method not allowed");

  // Stays empty for a missing or unreadable number; each route below decides whether that is an
  // error.
  const auto server = integer(query_param(request, "server"));
  // Two reads need no account: the per-server chat stream and the chat feed.
  if (path == "/api/chat/stream" && server) {
    // The number is copied into the filter because the stream goes on using it after `handle` has
    // returned.
    const std::int64_t s = *server;
    return stream([s](const Message& m) { return m.channel == "server" && m.server == s; });
  }
  if (path == "/api/chat") {
    auto since = integer(query_param(request, "since"));
    if (!server || !since) return error(400, "server and since are required");
    std::lock_guard lock(mutex_);
    std::string out = "{\"messages\":[";
    bool first = true;
    // Sends the server's messages with an id above `since`, oldest first. A negative `since` is
    // raised to 0 before the cast; -1 would otherwise become the largest unsigned value and hide
    // every message.
    for (const Message& m : messages_) {
      if (m.channel != "server" || m.server != *server ||
          m.id <= static_cast<std::uint64_t>(std::max<std::int64_t>(*since, 0)))
        continue;
      if (!first) out += ',';
      first = false;
      out += message_json(m);
    }
    out += "]}";
    return json_answer(200, out);
  }

  // From here on an account is required. On failure the error is itself a finished response and is
  // passed on as it is.
  auto user = accounts_.device_user(request);
  if (!user) return user.error();
  if (is_post) return post(request, path, *user);
  if (path == "/api/chat/stream")
    return stream([](const Message& m) { return m.channel == "general"; });
  if (!server) return error(400, "server is required");
  const std::int64_t s = *server;
  if (path == "/api/pm/stream") {
    // The user's characters are worked out once, when the stream opens, and copied into the
    // filter. Messages sent by them and to them both match, so a sender also sees its own messages
    // arrive.
    auto mine = characters_of(*user, s);
    return stream([mine, s](const Message& m) {
      if (m.channel != "pm" || m.server != s) return false;
      return std::find(mine.begin(), mine.end(), m.from) != mine.end() ||
             std::find(mine.begin(), mine.end(), m.to) != mine.end();
    });
  }
  if (path == "/api/clan/stream") {
    auto character = query_param(request, "character");
    if (!character) return error(400, "character is required");
    // Ownership is checked only when the stream opens; the filter then looks at channel and
    // server, as the character doesn't narrow down what is sent.
    auto mine = characters_of(*user, s);
    if (std::find(mine.begin(), mine.end(), *character) == mine.end())
      return error(403, "not your character");
    return stream([s](const Message& m) { return m.channel == "clan" && m.server == s; });
  }
  return query(request, path, *user);
}

// Checks everything before it takes the lock, so a refused message uses up no id and causes no
// write. `user` is the account that `handle` has identified.
Response CommunityApi::post(const Request& request, const std::string& path,
                            const std::string& user) {
  const std::int64_t now = now_seconds(accounts_);
  // A ping is handled before the body is parsed and so needs none; it just overwrites the
  // account's last time.
  if (path == "/api/presence/ping") {
    std::lock_guard lock(mutex_);
    seen_[user] = now;
    return json_answer(200, R"({"ok":true})");
  }
  auto body = json::parse_value(request.body);
  if (!body || !body->is_object()) return error(400, "bad json");
  auto text = text_member(*body, "message");
  if (!text) return error(400, "message is required");
  if (text->empty()) return error(400, "empty message");
  if (text->size() > max_message_bytes) return error(400, "message too long");

  Message m;
  m.text = *text;
  m.ts = now;
  // One path serves two chats: a body without "server" goes to the general chat under the account
  // name, and one with it goes to that server's chat under a character.
  if (path == "/api/chat/send" && !body->find("server")) {
    m.channel = "general";
    m.from = user;
  } else {
    auto server = integer_member(*body, "server");
    if (!server) return error(400, "server is required");
    m.server = *server;
    const char* who = path == "/api/pm/send"     ? "from_char"
                      : path == "/api/clan/send" ? "character"
                                                 : "char";
    auto character = text_member(*body, who);
    if (!character) return error(400, std::string(who) + " is required");
    // The sender must be one of the account's own characters; on a server other than 1 or 2 that
    // list is empty, so the answer is 403.
    auto mine = characters_of(user, *server);
    if (std::find(mine.begin(), mine.end(), *character) == mine.end())
      return error(403, "not your character");
    if (path == "/api/pm/send") {
      auto to = text_member(*body, "to_char");
      if (!to) return error(400, "to_char is required");
      if (!owner_of(*to, *server)) return error(404, "no such character");
      m.channel = "pm";
      m.from = *character;
      m.to = *to;
    } else if (path == "/api/clan/send") {
      m.channel = "clan";
      m.from = *character;
    } else {
      m.channel = "server";
      m.from = std::string(launcher_sender) + *character;
    }
  }
  std::lock_guard lock(mutex_);
  const std::uint64_t id = add(std::move(m));
  return json_answer(200, "{\"ok\":true,\"id\":" + std::to_string(id) + "}");
}

// Relies on `handle` having checked that "server" is a valid number, since it is dereferenced here
// without another test.
Response CommunityApi::query(const Request& request, const std::string& path,
                             const std::string& user) {
  const std::int64_t server = *integer(query_param(request, "server"));
  if (path == "/api/chars") {
    json::Writer w;
    w.begin_object();
    w.key("chars");
    w.begin_array();
    for (const auto& c : characters_of(user, server)) w.string(c);
    w.end_array();
    w.end_object();
    return json_answer(200, w.take());
  }
  if (path == "/api/players") {
    const std::int64_t now = now_seconds(accounts_);
    std::lock_guard lock(mutex_);
    json::Writer w;
    w.begin_object();
    w.key("players");
    w.begin_array();
    for (const std::string& name : accounts_.usernames()) {
      auto seen = seen_.find(name);
      // The limit is inclusive: a ping at second 1000 counts up to 1090 and no longer at 1091. At
      // one ping every 20 s, a few may be lost before the player shows as offline.
      const bool in_launcher = seen != seen_.end() && now - seen->second <= presence_seconds;
      // Being in game wins over a recent ping. The status belongs to the account, so both of its
      // characters show the same one.
      const char* status = accounts_.in_game(name) ? "ingame"
                           : in_launcher           ? "launcher"
                                                   : "offline";
      for (const auto& c : characters_of(name, server)) {
        w.begin_object();
        w.key("name");
        w.string(c);
        w.key("status");
        w.string(status);
        w.end_object();
      }
    }
    w.end_array();
    w.end_object();
    return json_answer(200, w.take());
  }
  const auto mine = characters_of(user, server);
  auto is_mine = [&mine](const std::string& c) {
    return std::find(mine.begin(), mine.end(), c) != mine.end();
  };
  if (path == "/api/pm/history") {
    auto peer = query_param(request, "peer");
    if (!peer) return error(400, "peer is required");
    std::lock_guard lock(mutex_);
    std::string out = "{\"messages\":[";
    bool first = true;
    for (const Message& m : messages_) {
      if (m.channel != "pm" || m.server != server) continue;
      // Takes both directions of the conversation, over all of the user's characters: for "bob"
      // and peer "ann", bob to ann and ann to bobMage both appear.
      if (!((is_mine(m.from) && m.to == *peer) || (is_mine(m.to) && m.from == *peer))) continue;
      if (!first) out += ',';
      first = false;
      out += message_json(m);
    }
    out += "]}";
    return json_answer(200, out);
  }
  auto character = query_param(request, "character");
  if (!character) return error(400, "character is required");
  if (!is_mine(*character)) return error(403, "not your character");
  if (path == "/api/clan/info") {
    json::Writer w;
    w.begin_object();
    w.key("clan_id");
    w.u64(1);
    w.key("clan_name");
    w.string(clan_name);
    w.end_object();
    return json_answer(200, w.take());
  }
  // /api/clan/feed
  std::lock_guard lock(mutex_);
  std::string out = "{\"messages\":[";
  bool first = true;
  for (const Message& m : messages_) {
    if (m.channel != "clan" || m.server != server) continue;
    if (!first) out += ',';
    first = false;
    out += message_json(m);
  }
  out += "]}";
  return json_answer(200, out);
}

// Builds a response that produces its events on demand. The callback keeps `this`, so the object
// must outlive every open stream, and it runs the filter with `mutex_` held, so a filter must not
// lock it again.
Response CommunityApi::stream(Filter filter) {
  Response r;
  r.shape = Response::Shape::events;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  // The id after which this stream goes on: a backlog of the newest messages first.
  auto after = std::make_shared<std::uint64_t>(0);
  {
    std::lock_guard lock(mutex_);
    std::size_t matching = 0;
    // Walks back from the newest message to the first match that no longer fits in the backlog and
    // starts after it. With a backlog of 50 that is the 51st newest match; with fewer matches the
    // position stays 0 and all are sent.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      if (!filter(*it)) continue;
      if (++matching > options_.backlog) {
        *after = it->id;
        break;
      }
    }
  }
  // Each call gives at most one event, or nothing when the stream has caught up. The position is
  // shared through a pointer, so copies of the callback continue from the same place.
  r.live_events = [this, after, filter = std::move(filter)]() -> std::optional<std::string> {
    std::lock_guard lock(mutex_);
    auto it = std::upper_bound(messages_.begin(), messages_.end(), *after,
                               [](std::uint64_t id, const Message& m) { return id < m.id; });
    // The position also moves past messages the filter rejects, so they aren't looked at again on
    // the next call. The blank line after the data ends the event.
    for (; it != messages_.end(); ++it) {
      *after = it->id;
      if (filter(*it)) return "data: " + message_json(*it) + "\n\n";
    }
    return std::nullopt;
  };
  return r;
}

}  // namespace omra::site
