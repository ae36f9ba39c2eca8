/*
 * Connects the community functions to the command table. community_env gathers the settings,
 * account reader, clock and HTTP clients into one environment, which register_community_commands
 * then splits: subscription handlers share one StreamSlots object, while the other handlers share
 * a read-only copy of the environment. Handlers hold these by shared pointer, so both live as long
 * as the table keeps the handlers. Most handlers only turn their arguments into query pairs or a
 * post body and hand them to the site calls.
 */
#include "community/community_commands.hpp"

#include <utility>

#include "community/chat_error.hpp"
#include "community/chat_window.hpp"
#include "community/site_calls.hpp"
#include "net/shared_clients.hpp"

namespace omra::community {

CommunityEnv community_env(const shell::CommandDeps& deps,
                           std::function<std::expected<SignedUser, AuthFailure>()> signed_user,
                           const CommunityCommandOptions& options) {
  CommunityEnv env;
  env.config = deps.config;
  env.signed_user = std::move(signed_user);
  // A system clock set before 1970 gives a negative count, which is raised to 0, so the timestamps
  // made from it are never negative.
  env.clock = [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return seconds < 0 ? std::int64_t{0} : static_cast<std::int64_t>(seconds);
  };
  // The environment holds plain pointers and owns no client. One passed in through the options
  // must outlive each copy of the environment, including those kept by the handlers and the slots.
  env.api_http = options.api_http ? options.api_http : &net::api_client();
  env.chat_http = options.chat_http ? options.chat_http : &net::chat_client();
  env.stream_http = options.stream_http ? options.stream_http : &net::stream_client();
  return env;
}

// The label decides whether the window is already there, so a repeated call brings the open one
// forward instead of making a second. Success answers the JSON text null; a failed focus or
// creation passes on its own error text.
std::expected<std::string, std::string> chat_open_window(shell::AppHandle& app,
                                                         const Config& config) {
  const shell::WindowSpec spec = chat_window_spec(config);
  if (app.window_exists(spec.label)) {
    if (auto focused = app.set_focus(spec.label); !focused)
      return std::unexpected(std::move(focused.error()));
    return std::string("null");
  }
  if (auto created = app.create_window(spec); !created)
    return std::unexpected(std::move(created.error()));
  return std::string("null");
}

std::shared_ptr<StreamSlots> register_community_commands(shell::CommandTable& table,
                                                         runtime::Runtime& runtime,
                                                         CommunityEnv env,
                                                         std::optional<StreamTiming> timing) {
  // The copy must be made before env is moved into the slots below; in the other order the
  // handlers would get a moved-from environment.
  auto shared = std::make_shared<const CommunityEnv>(env);
  auto slots = std::make_shared<StreamSlots>(
      std::move(env), runtime, timing ? std::move(*timing) : standard_stream_timing());
  using shell::arg;
  using shell::args;
  using shell::CommandContext;
  using I64 = std::int64_t;
  using Text = std::string;

  // The subscription handlers take the app from the call's context and pass it on, since the slots
  // were built without one.
  table.add("chat_subscribe", [slots](CommandContext& c) { return slots->chat_subscribe(c.app); });
  table.add("chat_unsubscribe", [slots](CommandContext&) { return slots->chat_unsubscribe(); });
  table.add("l2_chat_subscribe", args(arg<I64>("server")), [slots](CommandContext& c, I64 server) {
    return slots->l2_chat_subscribe(c.app, server);
  });
  table.add("l2_pm_subscribe", args(arg<I64>("server")), [slots](CommandContext& c, I64 server) {
    return slots->l2_pm_subscribe(c.app, server);
  });
  // The names given to args are matched by position with the handler's parameters after the
  // context, so both lists must keep the same order.
  table.add("l2_clan_subscribe", args(arg<I64>("server"), arg<Text>("character")),
            [slots](CommandContext& c, I64 server, Text character) {
              return slots->l2_clan_subscribe(c.app, server, std::move(character));
            });
  table.add("chat_send", args(arg<Text>("text")),
            [shared](CommandContext&, Text text) { return chat_send(*shared, text); });
  // Uses the configuration inside the shared environment, so the window title and the requests are
  // based on the same settings.
  table.add("chat_open_window",
            [shared](CommandContext& c) { return chat_open_window(c.app, shared->config); });

  // The game chat queries follow one pattern: a path with a short name, then the query pairs.
  // Numbers are turned into decimal text first, so server 7 is sent as "7".
  table.add("l2_chat_chars", args(arg<I64>("server")), [shared](CommandContext&, I64 server) {
    return query(*shared, {"/api/chars", "chars"}, {{"server", std::to_string(server)}});
  });
  table.add("l2_chat_feed", args(arg<I64>("server"), arg<I64>("since")),
            [shared](CommandContext&, I64 server, I64 since) {
              return query(*shared, {"/api/chat", "feed", false},
                           {{"server", std::to_string(server)}, {"since", std::to_string(since)}});
            });
  // Posts to the same path as chat_send, but with a body that also names the server and the
  // character.
  table.add("l2_chat_send", args(arg<I64>("server"), arg<Text>("character"), arg<Text>("message")),
            [shared](CommandContext&, I64 server, Text character, Text message) {
              return signed_post(*shared, "/api/chat/send",
                                 chat_post_body(server, character, message));
            });
  table.add("l2_presence_ping", [shared](CommandContext&) { return presence_ping(*shared); });
  table.add("l2_players", args(arg<I64>("server")), [shared](CommandContext&, I64 server) {
    return query(*shared, {"/api/players", "players"}, {{"server", std::to_string(server)}});
  });
  // Sender and recipient are both Text, so swapping them in the handler or in the pm_post_body
  // call would still compile and send the message the wrong way round.
  table.add(
      "l2_pm_send",
      args(arg<I64>("server"), arg<Text>("fromChar"), arg<Text>("toChar"), arg<Text>("message")),
      [shared](CommandContext&, I64 server, Text from, Text to, Text message) {
        return signed_post(*shared, "/api/pm/send", pm_post_body(server, from, to, message));
      });
  table.add("l2_pm_history", args(arg<I64>("server"), arg<Text>("peer")),
            [shared](CommandContext&, I64 server, Text peer) {
              // The peer is the handler's own copy, so it can be moved into the pair.
              return query(*shared, {"/api/pm/history", "pm_history"},
                           {{"server", std::to_string(server)}, {"peer", std::move(peer)}});
            });
  table.add("l2_clan_info", args(arg<I64>("server"), arg<Text>("character")),
            [shared](CommandContext&, I64 server, Text character) {
              return query(
                  *shared, {"/api/clan/info", "clan_info"},
                  {{"server", std::to_string(server)}, {"character", std::move(character)}});
            });
  table.add("l2_clan_feed", args(arg<I64>("server"), arg<Text>("character")),
            [shared](CommandContext&, I64 server, Text character) {
              return query(
                  *shared, {"/api/clan/feed", "clan_feed"},
                  {{"server", std::to_string(server)}, {"character", std::move(character)}});
            });
  table.add("l2_clan_send", args(arg<I64>("server"), arg<Text>("character"), arg<Text>("message")),
            [shared](CommandContext&, I64 server, Text character, Text message) {
              return signed_post(*shared, "/api/clan/send",
                                 clan_post_body(server, character, message));
            });
  // The same object that the subscription handlers captured, so what the caller does to it acts on
  // the streams those commands started.
  return slots;
}

}  // namespace omra::community
