/*
 * Registers commands and runs calls against them, on the calling thread or on the task pool. Each
 * body is stored under its name in a shared, constant entry; a call looks the entry up, builds the
 * body's context and runs it behind a wrapper that turns exceptions into error replies. The map
 * and the order list have no lock, so registration must not overlap with dispatch.
 */
#include "shell/command_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "log/logging.hpp"

namespace omra::shell {

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view message) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += message;
  return s;
}

// Becomes the message part of `invalid_args_text`, so the page sees the command twice: "invalid
// args `id` for command `x`: command x missing required key id".
std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string unknown_command_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

void CommandTable::add_erased(std::string name, Mode mode, ErasedBody body) {
  // Checked before anything is stored, because `emplace` on an existing key would quietly keep the
  // first body.
  if (entries_.contains(name)) {
    std::fprintf(stderr, "command %s registered twice\n", name.c_str());
    std::abort();
  }
  // The name is copied here and into the entry; only the last use, as the map key, may move it.
  order_.push_back(name);
  auto entry = std::make_shared<const Entry>(Entry{name, mode, std::move(body)});
  entries_.emplace(std::move(name), std::move(entry));
}

bool CommandTable::contains(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

std::optional<CommandTable::Mode> CommandTable::mode(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second->mode;
}

std::vector<std::string> CommandTable::names() const { return order_; }

namespace {

CommandResult run_body(const CommandTable::ErasedBody& body, const std::string& name,
                       CommandContext& ctx, const Payload& payload) {
  try {
    // The argument source only refers to the name and the payload, so both must outlive the body's
    // run; it must not be kept for later.
    return body(ctx, ArgSource(name, payload));
  } catch (const std::exception& e) {
    // Bodies answer their errors as values; this only keeps a page from waiting forever. The
    // library's text is for the log, never for the page.
    log::logger(log::root_target)->error("command {} failed: {}", name, e.what());
    return std::unexpected("command " + name + " failed");
  } catch (...) {
    log::logger(log::root_target)->error("command {} failed", name);
    return std::unexpected("command " + name + " failed");
  }
}

}  // namespace

bool CommandTable::dispatch(std::string name, Payload payload, std::string window,
                            std::function<void(Reply)>& reply, AppHandle& app,
                            runtime::TaskPool& pool) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  // The task holds its own share of the entry, so body and name stay valid after this function has
  // returned.
  std::shared_ptr<const Entry> entry = it->second;
  if (entry->mode == Mode::inline_call) {
    CommandContext ctx{app, std::move(window), stopping_};
    reply(run_body(entry->body, entry->name, ctx, payload));
    return true;
  }
  // Shared between the task and the refusal branch below: if the pool refuses the task, the reply
  // is still at hand here. From this point the caller's `reply` is moved from.
  auto shared_reply = std::make_shared<std::function<void(Reply)>>(std::move(reply));
  // `app` is captured by reference and must outlive every queued task; payload and window are
  // moved in, since the parameters end with this call.
  bool queued = pool.submit([entry, payload = std::move(payload), window = std::move(window),
                             shared_reply, &app, stopping = stopping_]() mutable {
    CommandContext ctx{app, std::move(window), std::move(stopping)};
    (*shared_reply)(run_body(entry->body, entry->name, ctx, payload));
  });
  if (!queued) (*shared_reply)(std::unexpected("command " + entry->name + " could not be started"));
  return true;
}

void CommandTable::handle(Call call, AppHandle& app, runtime::TaskPool& pool) const {
  // The name is copied rather than moved because the unknown-command text needs it afterwards. The
  // reply goes by reference and is untouched when dispatch returns false.
  if (!dispatch(call.name, std::move(call.args), std::move(call.window), call.reply, app, pool))
    call.reply(std::unexpected(unknown_command_text(call.name)));
}

}  // namespace omra::shell
