// The table of page commands and their dispatch.
//
// Feature modules add their commands through their own `register_*_commands(CommandTable&,
// ...)` functions, each command with its argument list and its body. The dispatcher matches
// the name exactly, answers an inline command at once on the calling thread and hands every
// other call to the task pool; there the arguments are read one by one, in the order of
// registration, each by its key, and the first that fails answers
// "invalid args `{key}` for command `{name}`: {message}" without reading the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/codec.hpp"
#include "runtime/abort_flag.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace omra::shell {

// What a body answers: the JSON text of its result, or its error text.
using CommandResult = Reply;

inline CommandResult null_result() { return std::string("null"); }
template <class T>
CommandResult json_result(const T& value) {
  return json::to_json(value);
}

// What every body may use besides its arguments.
struct CommandContext {
  AppHandle& app;
  std::string window;  // label of the calling window
  // Flips when the launcher is shutting down; long bodies hand it to their transfers and
  // hashing (`net::AbortToken(ctx.abort)`) so that they end at once.
  runtime::AbortFlag abort{};
};

// A call whose payload is raw bytes rather than an argument object.
struct RawPayload {
  std::string bytes;
};
using Payload = std::variant<json::Value, RawPayload>;

template <class T>
using ArgReader = std::function<std::expected<T, std::string>(const json::Value&)>;

// One argument: its key and how its value is read. A `std::optional` argument reads a
// missing key as absent; every other argument is required.
template <class T>
struct Arg {
  std::string key;
  ArgReader<T> read;
};

template <class T>
std::expected<T, std::string> read_with_codec(const json::Value& v) {
  auto r = json::from_value<T>(v);
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// An argument read by the JSON codec of its type (texts, integers, optional values, lists).
template <class T>
Arg<T> arg(std::string key) {
  return Arg<T>{std::move(key), &read_with_codec<T>};
}
// An argument read by its record's own reader.
template <class T>
Arg<T> arg(std::string key, ArgReader<T> read) {
  return Arg<T>{std::move(key), std::move(read)};
}

template <class... T>
std::tuple<Arg<T>...> args(Arg<T>... a) {
  return std::tuple<Arg<T>...>(std::move(a)...);
}

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string unknown_command_text(std::string_view command);

// The arguments of one call, as a body's argument list reads them.
class ArgSource {
 public:
  ArgSource(std::string_view command, const Payload& payload)
      : command_(command), payload_(payload) {}

  template <class T>
  std::expected<T, std::string> read(const Arg<T>& a) const {
    if (std::holds_alternative<RawPayload>(payload_))
      return std::unexpected(
          invalid_args_text(command_, a.key, bytes_payload_text(command_, a.key)));
    const json::Value* v = std::get<json::Value>(payload_).find(a.key);
    if (!v) {
      if constexpr (detail::is_optional<T>::value)
        return T{};
      else
        return std::unexpected(
            invalid_args_text(command_, a.key, missing_key_text(command_, a.key)));
    }
    auto r = a.read(*v);
    if (!r) return std::unexpected(invalid_args_text(command_, a.key, r.error()));
    return std::move(*r);
  }

 private:
  std::string_view command_;
  const Payload& payload_;
};

class CommandTable {
 public:
  enum class Mode { task, inline_call };
  using ErasedBody = std::function<CommandResult(CommandContext&, const ArgSource&)>;

  // A command that takes no arguments: `body(CommandContext&)`.
  template <class F>
  void add(std::string name, F body) {
    add_erased(std::move(name), Mode::task, erase(std::tuple<>{}, std::move(body)));
  }
  // `body(CommandContext&, T...)` with the arguments read in the order given.
  template <class... T, class F>
  void add(std::string name, std::tuple<Arg<T>...> arguments, F body) {
    add_erased(std::move(name), Mode::task, erase(std::move(arguments), std::move(body)));
  }
  // A command whose body runs on the dispatching thread before `dispatch` returns.
  template <class F>
  void add_inline(std::string name, F body) {
    add_erased(std::move(name), Mode::inline_call, erase(std::tuple<>{}, std::move(body)));
  }
  template <class... T, class F>
  void add_inline(std::string name, std::tuple<Arg<T>...> arguments, F body) {
    add_erased(std::move(name), Mode::inline_call, erase(std::move(arguments), std::move(body)));
  }

  // Registering one name twice is a programming error and ends the process.
  void add_erased(std::string name, Mode mode, ErasedBody body);

  bool contains(std::string_view name) const;
  std::optional<Mode> mode(std::string_view name) const;
  // In the order of registration.
  std::vector<std::string> names() const;

  // One call. False when the name is unknown: nothing is answered and `reply` is left to
  // the caller. Otherwise the call is owned here and answered exactly once: an inline
  // command before this returns, any other from the pool.
  bool dispatch(std::string name, Payload payload, std::string window,
                std::function<void(Reply)>& reply, AppHandle& app, runtime::TaskPool& pool) const;
  // The host's call. An unknown name is answered "Command {name} not found".
  void handle(Call call, AppHandle& app, runtime::TaskPool& pool) const;

  // Aborts the flag of every body running now or later (the launcher is shutting down).
  void abort_running() const { stopping_.abort(); }

 private:
  template <class... T, class F>
  static ErasedBody erase(std::tuple<Arg<T>...> arguments, F body) {
    return [arguments = std::move(arguments), body = std::move(body)](
               CommandContext& ctx, const ArgSource& source) -> CommandResult {
      std::tuple<std::optional<T>...> values;
      std::string error;
      bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
          auto v = source.read(std::get<I>(arguments));
          if (!v) {
            error = std::move(v.error());
            return false;
          }
          std::get<I>(values).emplace(std::move(*v));
          return true;
        }() && ...);
      }
      (std::index_sequence_for<T...>{});
      if (!ok) return std::unexpected(std::move(error));
      return [&]<std::size_t... I>(std::index_sequence<I...>)->CommandResult {
        return body(ctx, std::move(*std::get<I>(values))...);
      }
      (std::index_sequence_for<T...>{});
    };
  }

  struct Entry {
    std::string name;
    Mode mode;
    ErasedBody body;
  };
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> entries_;
  std::vector<std::string> order_;
  runtime::AbortFlag stopping_;
};

}  // namespace omra::shell
