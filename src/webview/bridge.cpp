/*
 * Holds both halves of the exchange between page and host. In the page, `invoke` posts a call,
 * which `parse_page_call` reads on the host; `reply_text` writes the answer that settles the
 * Promise. `listen` stores its handler before telling the host, so that an event sent right after
 * the registration finds it, and removes it again if the host refuses. Events come back through
 * the call in `event_delivery_body`, which splits a batch into name and payload pairs for the
 * stored handlers.
 */
#include "webview/bridge.hpp"

#include "json/writer.hpp"

namespace omra::webview {
namespace {

// The page may replace JSON, Promise methods or the handler object later; everything the
// bridge relies on is captured while the document starts, before any page script runs.
constexpr std::string_view bridge_source = R"js((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__OMRA__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.omra : undefined;
  const send = channel ? channel.postMessage.bind(channel) : null;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;
  const errorText = (e) =>
    typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e);
  const listeners = new Map();
  let nextListenerId = 1;

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      if (!send) {
        reject('host bridge unavailable');
        return;
      }
      let message;
      try {
        message = stringify({ cmd: String(cmd), args });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      send(message).then(
        (text) => {
          let answer;
          try {
            answer = parse(text);
          } catch (e) {
            reject('malformed host reply');
            return;
          }
          if (answer === null || typeof answer !== 'object') reject('malformed host reply');
          else if (hasOwn.call(answer, 'error')) reject(String(answer.error));
          else resolve(answer.result);
        },
        (e) => reject(errorText(e)),
      );
    });
  }

  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
    const id = nextListenerId++;
    listeners.set(id, { event: name, handler });
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      () => {
        let active = true;
        return () => {
          if (!active) return Promise.resolve();
          active = false;
          listeners.delete(id);
          return invoke('plugin:event|unlisten', { event: name, eventId: id }).then(
            () => undefined,
            () => undefined,
          );
        };
      },
      (e) => {
        listeners.delete(id);
        throw e;
      },
    );
  }

  function deliver(event, payloadText) {
    let payload;
    try {
      payload = parse(payloadText);
    } catch (e) {
      return;
    }
    for (const entry of Array.from(listeners.values())) {
      if (entry.event !== event) continue;
      try {
        entry.handler(payload);
      } catch (e) {
        setTimeout(() => {
          throw e;
        }, 0);
      }
    }
  }

  // The host's batch: one JSON array of event names and payload texts, alternately, in the
  // order they were sent.
  function deliverAll(eventsText) {
    let events;
    try {
      events = parse(eventsText);
    } catch (e) {
      return;
    }
    if (!isArray(events)) return;
    for (let i = 0; i + 1 < events.length; i += 2) deliver(String(events[i]), events[i + 1]);
  }

  const define = (key, value) =>
    Object.defineProperty(window, key, {
      value,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  define('__OMRA__', Object.freeze({ invoke, listen }));
  define('__OMRA_DELIVER__', deliverAll);
})();
)js";

}  // namespace

// The view points at a string literal and stays valid for the whole run. Running the script twice
// in one document is harmless: the second run finds `__OMRA__` and returns, so the registered
// listeners and the id counter survive.
std::string_view bridge_script() { return bridge_source; }

std::string_view event_delivery_body() {
  // The guard makes a batch for a document without the bridge a no-op instead of a script error.
  // The name `events` must match the argument the host passes. Payloads are JSON text inside JSON
  // text, as in ["sync-progress","{\"done\":1}"], so the page parses the array first and then each
  // payload.
  return "if (typeof window.__OMRA_DELIVER__ === 'function') "
         "window.__OMRA_DELIVER__(events);";
}

// Checks only the shape: an object with a string `cmd`. Other members are ignored, and whether the
// command exists is not decided here.
std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
  auto value = json::parse_value(message);
  if (!value || !value->is_object()) return std::unexpected(std::string("malformed call"));
  const json::Value* cmd = value->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::unexpected(std::string("malformed call"));
  PageCall call;
  call.name = cmd->as_string();
  // JSON.stringify drops an `args` it cannot write (a function, undefined): the call then has
  // no arguments at all, as if the page had passed none.
  const json::Value* args = value->find("args");
  // Only a missing `args` is replaced, so {"cmd":"x"} gives an empty object; a value that is
  // present is copied whatever its type.
  call.args = args != nullptr ? *args : json::Value(json::Object{});
  return call;
}

std::string reply_text(const Reply& reply) {
  std::string out;
  // The parsed value is thrown away; parsing only proves that the text can be spliced in unquoted
  // below. Without it, a broken result would spoil the whole answer and the page would see just
  // "malformed host reply". The reply `null` gives {"result":null}, while `oops` gives
  // {"error":"invalid JSON result"}.
  if (reply.has_value() && json::parse_value(*reply).has_value()) {
    out = "{\"result\":";
    out += *reply;
    out += '}';
    return out;
  }
  out = "{\"error\":";
  // Error texts are free text, so they are quoted and escaped, unlike the result above.
  json::append_quoted(out, reply.has_value() ? "invalid JSON result" : reply.error());
  out += '}';
  return out;
}

}  // namespace omra::webview
