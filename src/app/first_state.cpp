/*
 * Runs a fixed set of commands in parallel, gathers their replies under a time limit and writes
 * them as one JSON document. Each reply goes into the slot of its command's index, so the output
 * order does not depend on which finishes first. The waiting thread and the reply callbacks share
 * one mutex-guarded state.
 */
#include "app/first_state.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "json/writer.hpp"

namespace omra::app {

namespace {

// A failed get_paths with the text x becomes "get_paths":{"ok":false,"error":"x"}; errors are
// plain text and need quoting, successes do not.
void append_answer(std::string& out, std::string_view command, const shell::Reply& reply) {
  json::append_quoted(out, command);
  if (reply) {
    // The reply is the command's own JSON text.
    out += R"(:{"ok":true,"value":)";
    out += *reply;
  } else {
    out += R"(:{"ok":false,"error":)";
    json::append_quoted(out, reply.error());
  }
  out += '}';
}

// Answers arrive from the pool; the waiting thread reads them once all are in or time is up.
struct Collected {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<shell::Reply>> replies;
  // Replies still due. The count relies on one reply per call, as a second would be subtracted
  // again.
  std::size_t missing = 0;
};

}  // namespace

std::string first_state_document(std::string_view version, std::span<const FirstAnswer> answers) {
  std::string out = R"({"answers":{)";
  // Success values are inserted raw, so the version must already be a JSON string: 1.2 becomes
  // "1.2".
  std::string quoted_version;
  json::append_quoted(quoted_version, version);
  append_answer(out, version_query, shell::Reply(quoted_version));
  for (const auto& answer : answers) {
    // The version entry is always written first, so a leading comma is right for every later one,
    // and an empty span adds none.
    out += ',';
    append_answer(out, answer.command, answer.reply);
  }
  out += "}}";
  return out;
}

std::vector<FirstAnswer> collect_first_answers(const shell::CommandTable& table,
                                               shell::AppHandle& app, runtime::TaskPool& pool,
                                               std::chrono::milliseconds limit) {
  auto collected = std::make_shared<Collected>();
  collected->replies.resize(first_state_commands.size());
  // Set in full before the first call, because replies can arrive while the loop is still sending.
  collected->missing = first_state_commands.size();
  for (std::size_t i = 0; i < first_state_commands.size(); ++i) {
    // A late answer lands in the shared state after this function has returned and is dropped.
    table.handle(
        shell::Call{std::string(first_state_commands[i]), json::Value(json::Object{}), "main",
                    [collected, i](shell::Reply reply) {
                      const std::lock_guard lock(collected->mutex);
                      collected->replies[i] = std::move(reply);
                      --collected->missing;
                      collected->arrived.notify_all();
                    }},
        app, pool);
  }
  // Locked only after the loop: a reply given on this thread inside table.handle would otherwise
  // deadlock.
  std::unique_lock lock(collected->mutex);
  // The limit counts from here, and the wait ends at once if nothing is missing. A timeout needs
  // no branch, since unanswered slots are simply empty below.
  collected->arrived.wait_for(lock, limit, [&] { return collected->missing == 0; });
  std::vector<FirstAnswer> answers;
  for (std::size_t i = 0; i < first_state_commands.size(); ++i) {
    if (collected->replies[i]) {
      answers.push_back(FirstAnswer{std::string(first_state_commands[i]), *collected->replies[i]});
    }
  }
  return answers;
}

}  // namespace omra::app
