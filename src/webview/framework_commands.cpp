/*
 * Turns a page's "plugin:" call into a command the host can run and checks the arguments that come
 * with it. resolve_framework_command decides which command a name stands for, and the matching
 * argument reader then extracts typed values from the call's JSON. The readers are built from
 * small helpers, and the first failure comes back as the text the page sees. Nothing here keeps
 * state or carries a command out.
 */
#include "webview/framework_commands.hpp"

#include <array>
#include <utility>

#include "webview/event_name.hpp"
#include "webview/link_address.hpp"
#include "webview/permissions.hpp"

namespace omra::webview {
namespace {

// Names are compared whole and exactly. The array size must follow the number of entries: one
// entry too many fails to compile, while a size set too large leaves blank entries that would
// match an empty name.
constexpr std::array<std::pair<std::string_view, FrameworkCommand>, 7> provided_commands{{
    {"plugin:app|name", FrameworkCommand::app_name},
    {"plugin:app|version", FrameworkCommand::app_version},
    {"plugin:event|listen", FrameworkCommand::event_listen},
    {"plugin:event|unlisten", FrameworkCommand::event_unlisten},
    {"plugin:event|emit", FrameworkCommand::event_emit},
    {"plugin:event|emit_to", FrameworkCommand::event_emit_to},
    {"plugin:shell|open", FrameworkCommand::shell_open},
}};

std::expected<std::string, std::string> text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || !v->is_string()) {
    return std::unexpected("missing text argument `" + std::string(key) + "`");
  }
  return v->as_string();
}

std::expected<std::string, std::string> event_arg(const json::Value& args) {
  auto event = text_arg(args, "event");
  // Only text that was found is checked, so a missing argument keeps its own error. On success and
  // on that failure alike, `event` is returned as it is.
  if (event && !is_valid_event_name(*event))
    return std::unexpected(invalid_event_name_text(*event));
  return event;
}

std::expected<std::uint64_t, std::string> id_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v != nullptr && v->is_u64()) return v->as_u64();
  return std::unexpected("missing listener id argument `" + std::string(key) + "`");
}

// Both listen and unlisten come through here and differ only in the key of the id. The event is
// read first, so its error wins when both arguments are bad.
std::expected<ListenerArgs, std::string> listener_args(const json::Value& args,
                                                       std::string_view id_key) {
  auto event = event_arg(args);
  if (!event) return std::unexpected(event.error());
  auto id = id_arg(args, id_key);
  if (!id) return std::unexpected(id.error());
  return ListenerArgs{std::move(*event), *id};
}

std::expected<EmitArgs, std::string> event_and_payload(const json::Value& args) {
  auto event = event_arg(args);
  if (!event) return std::unexpected(event.error());
  const json::Value* payload = args.find("payload");
  // The payload is kept as JSON text. An absent one becomes the text null, the same as a payload
  // that is explicitly null.
  return EmitArgs{std::nullopt, std::move(*event),
                  payload != nullptr ? json::to_string(*payload) : std::string("null")};
}

// None stands for every window.
std::expected<std::optional<std::string>, std::string> target_arg(const json::Value& args) {
  const json::Value* target = args.find("target");
  if (target != nullptr && target->is_string()) return target->as_string();
  if (target != nullptr && target->is_object()) {
    const json::Value* label = target->find("label");
    if (label != nullptr && label->is_string()) return label->as_string();
    const json::Value* kind = target->find("kind");
    // "Any" counts only without a label: {"kind": "Any", "label": 5} fails, since a label of the
    // wrong type must not widen the target to every window.
    if (label == nullptr && kind != nullptr && kind->is_string() && kind->as_string() == "Any") {
      return std::optional<std::string>();
    }
  }
  return std::unexpected(std::string("missing event target argument `target`"));
}

}  // namespace

std::expected<FrameworkCommand, std::string> resolve_framework_command(
    std::string_view window_label, std::string_view name) {
  // Permission comes before the lookup, so a window without the grant gets the refusal whether or
  // not the host provides the command.
  if (auto allowed = check_permission(window_label, name); !allowed) {
    return std::unexpected(allowed.error());
  }
  for (const auto& [provided, command] : provided_commands) {
    if (provided == name) return command;
  }
  return std::unexpected("Command " + std::string(name) + " not found");
}

std::expected<ListenerArgs, std::string> listen_args(const json::Value& args) {
  return listener_args(args, "handler");
}

std::expected<ListenerArgs, std::string> unlisten_args(const json::Value& args) {
  return listener_args(args, "eventId");
}

std::expected<EmitArgs, std::string> emit_args(const json::Value& args) {
  return event_and_payload(args);
}

std::expected<EmitArgs, std::string> emit_to_args(const json::Value& args) {
  auto target = target_arg(args);
  if (!target) return std::unexpected(target.error());
  auto emitted = event_and_payload(args);
  // event_and_payload leaves the target empty, which would mean every window, so the parsed target
  // has to be set here.
  if (emitted) emitted->target = std::move(*target);
  return emitted;
}

std::expected<std::string, std::string> open_args(const json::Value& args) {
  auto path = text_arg(args, "path");
  if (!path) return path;
  if (!is_openable_address(*path)) return std::unexpected("refused to open address: " + *path);
  return path;
}

}  // namespace omra::webview
