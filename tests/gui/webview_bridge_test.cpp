// The page bridge in a real web view: calls, replies from any thread, framework commands
// behind the permission check, and events.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "webview_test_harness.hpp"

namespace omra::webview {
namespace {

using namespace testing;

// Every answer is wrapped as {ok: result} or {err: error, type: typeof error}.
constexpr std::string_view calls_script = R"js(
const b = window.__OMRA__;
const attempt = async (p) => {
  try { return { ok: await p }; } catch (e) { return { err: e, type: typeof e }; }
};
const out = {};
out.keys = Object.keys(b).sort();
out.echo = await attempt(b.invoke('echo', { text: 'Привет, мир', n: 5, nested: { list: [1, null, true] } }));
out.noargs = await attempt(b.invoke('echo'));
out.worker = await attempt(b.invoke('reply_from_worker'));
out.fail = await attempt(b.invoke('fail'));
out.bad = await attempt(b.invoke('bad_result'));
out.version = await attempt(b.invoke('plugin:app|version'));
out.name = await attempt(b.invoke('plugin:app|name'));
out.denied = await attempt(b.invoke('plugin:window|set_title', { title: 'x' }));
out.missing = await attempt(b.invoke('plugin:window|inner_size'));
out.unknown = await attempt(b.invoke('plugin:nothing|here'));
out.open = await attempt(b.invoke('plugin:shell|open', { path: 'https://example.org/a?b=c' }));
out.open_refused = await attempt(b.invoke('plugin:shell|open', { path: 'file:///etc/passwd' }));
out.open_failed = await attempt(b.invoke('plugin:shell|open', { path: 'https://fail.example.org' }));
out.listen_bad = await attempt(b.listen('x', 'not a function'));
await b.invoke('report', out);
)js";

// Collects what one run produced, filled by the command handler and the link opener and read by
// the test after the run. Both take the mutex to append to calls and opened.
struct Recorder {
  std::mutex mutex;
  std::vector<Call> calls;
  std::optional<json::Value> report;
  std::vector<std::string> opened;
  // Declared last, so these threads are destroyed, and thereby joined, before the other members
  // go.
  std::vector<std::jthread> workers;
};

// The handler keeps a reference to the recorder, which therefore has to outlive the run. The
// command names are chosen to exercise the different ways a call can end: a result, an error text,
// a late reply from another thread and a result that is not JSON.
Host::CommandHandler recording_handler(Recorder& r) {
  return [&r](Call call) {
    if (call.name == "echo") {
      // Sends the arguments back unchanged. A call made without arguments arrives as an empty
      // object, so its answer is {} and not null.
      call.reply(json::to_string(call.args));
    } else if (call.name == "reply_from_worker") {
      // The thread takes its own copy of the reply function, because the call itself is moved into
      // the recorder below while the thread is still sleeping or has yet to start.
      r.workers.emplace_back([reply = call.reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reply(std::string("\"from a worker\""));
        reply(std::string("\"a second reply is dropped\""));
      });
    } else if (call.name == "fail") {
      // The quotes and Cyrillic letters show that an error text crosses to the page without being
      // cut or escaped twice.
      call.reply(std::unexpected(std::string("Не вышло: \"причина\"")));
    } else if (call.name == "bad_result") {
      // Reported as a success, yet the text does not parse. The page must see a rejected promise,
      // not a broken script or a call that hangs.
      call.reply(std::string("{not json"));
    } else if (call.name == "report") {
      r.report = call.args;
      call.reply(std::string("null"));
      // Asked for after the reply, and it is what ends the run: without it the test would go on
      // until its deadline.
      close_all_windows_soon();
    } else {
      // A command the test does not know turns into an error the page can report, instead of a
      // promise that never settles.
      call.reply(std::unexpected("unexpected command " + call.name));
    }
    std::lock_guard lock(r.mutex);
    // Has to stay last, since the branches above still read the name, arguments and reply of the
    // call that is moved from here.
    r.calls.push_back(std::move(call));
  };
}

// Replaces the opening of links with a recorder, so no browser starts. The callback holds a
// reference to the recorder just as the command handler does.
gtk::HostOptions recording_options(Recorder& r) {
  auto options = test_options();
  options.open_link = [&r](const std::string& address) -> std::expected<void, std::string> {
    std::lock_guard lock(r.mutex);
    // Recorded before the outcome is decided, so a failing address is listed too. An address
    // missing from the list was therefore turned down before this callback was reached.
    r.opened.push_back(address);
    if (address.find("fail") != std::string::npos)
      return std::unexpected(std::string("no browser"));
    return {};
  };
  return options;
}

// Builds the shape the page's attempt wrapper gives a fulfilled call, for example {"ok":
// "0.1.24"}.
json::Value ok(const json::Value& v) { return json::Value(json::Object{{"ok", v}}); }
json::Value err(std::string text) {
  // The type entry is the page's typeof for the rejection value. Expecting "string" makes a
  // comparison fail if the bridge rejects with an Error object, even one with the same message.
  return json::Value(json::Object{{"err", json::Value(std::move(text))}, {"type", "string"}});
}

TEST(WebviewBridge, InvokeRoundTripsResultsAndErrorTexts) {
  OMRA_REQUIRE_DISPLAY();
  Recorder r;
  // Both texts are named locals made before the host, so they are destroyed after it; the assets
  // refer to these bytes without owning them.
  const std::string html = test_page_html("calls.js");
  const std::string js(calls_script);
  auto host = gtk::make_host(
      test_context({{"calls.html", html}, {"calls.js", js}}, {test_window("main", "calls.html")}),
      recording_options(r));
  const auto run = run_with_deadline(*host, recording_handler(r), nullptr);
  // Joins the worker, so its second reply has been made, and had its chance to do harm, before the
  // checks begin.
  r.workers.clear();
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_TRUE(r.report.has_value());
  const auto& report = *r.report;

  // The page sorts the names, so this pins the whole enumerable surface of the bridge object: a
  // further function added to it would fail here.
  EXPECT_EQ(at(report, {"keys"}), json::Value(json::Array{"invoke", "listen"}));
  const auto sent =
      json::parse_value(R"({"text":"Привет, мир","n":5,"nested":{"list":[1,null,true]}})");
  EXPECT_EQ(at(report, {"echo"}), ok(*sent));
  EXPECT_EQ(at(report, {"noargs"}), ok(json::Value(json::Object{})));
  // The worker replied twice; the first answer is the one the page gets.
  EXPECT_EQ(at(report, {"worker"}), ok("from a worker"));
  EXPECT_EQ(at(report, {"fail"}), err("Не вышло: \"причина\""));
  EXPECT_EQ(at(report, {"bad"}), err("invalid JSON result"));
  EXPECT_EQ(at(report, {"version"}), ok("0.1.24"));
  EXPECT_EQ(at(report, {"name"}), ok("Omra Launcher"));
  EXPECT_EQ(at(report, {"denied"}), err("Command plugin:window|set_title not allowed by ACL"));
  // This command passes the permission check and fails afterwards for want of an implementation,
  // hence "not found". The commands before and after it are stopped by the check itself, hence
  // "not allowed by ACL".
  EXPECT_EQ(at(report, {"missing"}), err("Command plugin:window|inner_size not found"));
  EXPECT_EQ(at(report, {"unknown"}), err("Command plugin:nothing|here not allowed by ACL"));
  // Opening a link yields no data, which reaches the page as null.
  EXPECT_EQ(at(report, {"open"}), ok(json::Value()));
  EXPECT_EQ(at(report, {"open_refused"}), err("refused to open address: file:///etc/passwd"));
  EXPECT_EQ(at(report, {"open_failed"}), err("no browser"));
  EXPECT_EQ(at(report, {"listen_bad"}), err("listen: handler must be a function"));
  // The file: address is absent, so it was refused before the opener ran. The failing https
  // address is present, since there the opener itself gave the error.
  EXPECT_EQ(r.opened,
            (std::vector<std::string>{"https://example.org/a?b=c", "https://fail.example.org"}));

  // Framework commands never reach the command handler; every call names its window.
  std::vector<std::string> names;
  for (const auto& call : r.calls) {
    names.push_back(call.name);
    EXPECT_EQ(call.window, "main");
  }
  // The order is that of the script, which awaits one call before making the next. The name echo
  // appears twice, once with arguments and once without.
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "echo", "reply_from_worker", "fail",
                                             "bad_result", "report"}));
}

constexpr std::string_view other_window_script = R"js(
const b = window.__OMRA__;
const attempt = async (p) => {
  try { return { ok: await p }; } catch (e) { return { err: e, type: typeof e }; }
};
await b.invoke('report', {
  version: await attempt(b.invoke('plugin:app|version')),
  listen: await attempt(b.listen('mc-log', () => {})),
  echo: await attempt(b.invoke('echo', { a: 1 })),
});
)js";

// The window is labelled "settings" instead of "main", and that label alone changes the answers to
// framework commands. The launcher's own commands, such as echo, stay available to it.
TEST(WebviewBridge, WindowOutsideTheGrantsKeepsOnlyTheLauncherCommands) {
  OMRA_REQUIRE_DISPLAY();
  Recorder r;
  const std::string html = test_page_html("other.js");
  const std::string js(other_window_script);
  auto host = gtk::make_host(test_context({{"other.html", html}, {"other.js", js}},
                                          {test_window("settings", "other.html")}),
                             recording_options(r));
  const auto run = run_with_deadline(*host, recording_handler(r), nullptr);
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  ASSERT_TRUE(r.report.has_value());
  EXPECT_EQ(at(*r.report, {"version"}), err("Command plugin:app|version not allowed by ACL"));
  // The page called listen on the bridge object, but the error names plugin:event|listen:
  // subscribing passes through the same permission check as a direct framework call.
  EXPECT_EQ(at(*r.report, {"listen"}), err("Command plugin:event|listen not allowed by ACL"));
  EXPECT_EQ(at(*r.report, {"echo"}), ok(json::Value(json::Object{{"a", 1}})));
  // Stops the test here if nothing was recorded, because front() on an empty vector is undefined.
  ASSERT_FALSE(r.calls.empty());
  EXPECT_EQ(r.calls.front().window, "settings");
}

// Events reach the listeners of their name in the addressed windows only, as data, in the
// order sent; after unlisten a handler hears nothing more.
constexpr std::string_view events_script = R"js(
const b = window.__OMRA__;
const heard = [];
let unlistenPing = null;
unlistenPing = await b.listen('ping', (p) => heard.push(['ping', p]));
await b.listen('ping', (p) => heard.push(['ping-2', p]));
await b.listen('phase', async (p) => {
  if (p === 'first') {
    await unlistenPing();
    await unlistenPing();
    await b.invoke('second_round');
  } else {
    await b.invoke('report', { heard });
  }
});
await b.invoke('first_round');
)js";

// The run has two rounds. In the first, both ping handlers are registered; the "first" phase event
// makes the page drop one of them, twice over, and ask for the second round, where one handler is
// left.
TEST(WebviewBridge, EventsReachListenersAsData) {
  OMRA_REQUIRE_DISPLAY();
  std::vector<std::jthread> workers;
  std::optional<json::Value> report;
  Host* app = nullptr;
  const std::string html = test_page_html("events.js");
  const std::string js(events_script);
  auto host = gtk::make_host(test_context({{"events.html", html}, {"events.js", js}},
                                          {test_window("main", "events.html")}),
                             test_options());
  // The worker needs a plain pointer to the host; the host stays owned by this test and must live
  // until the worker has been joined.
  app = host.get();
  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        if (call.name == "first_round") {
          // The page makes this call after its listeners are registered, so nothing sent from here
          // on can come too early to be heard.
          call.reply(std::string("null"));
          // Sent from a worker thread, as the command bodies do.
          workers.emplace_back([app] {
            // The closing script tag and both kinds of quote would break a payload pasted into
            // script text, so an unchanged arrival shows that it travels as data.
            app->emit_to("main", "ping", R"({"n":1,"text":"</script>\"'"})");
            app->emit_to("chat", "ping", R"({"n":"to a window that does not exist"})");
            app->emit_all("ping", R"([2,"два"])");
            // No page listens for this name. It must vanish without disturbing the phase event
            // that follows it.
            app->emit_all("unheard", "1");
            // Sent last, so the page hears both pings with its first handler still in place before
            // it unsubscribes.
            app->emit_all("phase", R"("first")");
          });
        } else if (call.name == "second_round") {
          call.reply(std::string("null"));
          // Sent once the page has finished unsubscribing, so the payload 3 may reach the second
          // handler but not the first.
          app->emit_all("ping", "3");
          app->emit_all("phase", R"("second")");
        } else if (call.name == "report") {
          report = call.args;
          call.reply(std::string("null"));
          close_all_windows_soon();
        }
      },
      nullptr);
  // The vector was declared before the host and would outlive it. Clearing it here joins the
  // thread while the pointer it uses is still valid.
  workers.clear();
  ASSERT_FALSE(run.timed_out) << "the page never reported";
  ASSERT_TRUE(report.has_value());
  // Two pings heard by two handlers make four entries, and the ping after the unsubscribing adds
  // one, five in all. The one addressed to "chat" must not appear, as there is no such window.
  const auto expected = json::parse_value(R"([
    ["ping", {"n":1,"text":"</script>\"'"}], ["ping-2", {"n":1,"text":"</script>\"'"}],
    ["ping", [2,"два"]], ["ping-2", [2,"два"]],
    ["ping-2", 3]
  ])");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(at(*report, {"heard"}), *expected) << json::to_string(*report);
}

// A page's events travel like the host's: to the named window only, or to every window
// (the sender's own listeners included), with the payload as data.
constexpr std::string_view emitter_script = R"js(
const b = window.__OMRA__;
const heard = [];
await b.listen('to-all', (p) => heard.push(['to-all', p]));
await b.listen('to-main', (p) => heard.push(['to-main', p]));
await b.listen('go', async () => {
  const sent = [];
  const attempt = async (p) => {
    try { sent.push({ ok: await p }); } catch (e) { sent.push({ err: e }); }
  };
  await attempt(b.invoke('plugin:event|emit_to', { target: 'chat', event: 'to-chat', payload: { id: 1, msg: 'Привет' } }));
  await attempt(b.invoke('plugin:event|emit', { event: 'to-all', payload: [2, null] }));
  await attempt(b.invoke('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'to-main' }));
  await attempt(b.invoke('plugin:event|emit_to', { target: 'nowhere', event: 'to-all', payload: 3 }));
  await attempt(b.invoke('plugin:event|emit_to', { event: 'to-all' }));
  await b.invoke('plugin:event|emit_to', { target: 'chat', event: 'done' });
  await b.invoke('report_main', { heard, sent });
});
await b.invoke('main_ready');
)js";

constexpr std::string_view receiver_script = R"js(
const b = window.__OMRA__;
const heard = [];
for (const name of ['to-chat', 'to-all', 'to-main']) await b.listen(name, (p) => heard.push([name, p]));
await b.listen('done', () => b.invoke('report_chat', { heard }));
await b.invoke('chat_ready');
)js";

TEST(WebviewBridge, EventsFromAPageReachTheNamedWindowOrEveryWindow) {
  OMRA_REQUIRE_DISPLAY();
  std::optional<json::Value> main_report, chat_report;
  // Counts the pages that have registered their listeners. They load in either order, and
  // whichever calls second sets off the "go" event.
  int ready = 0;
  const std::string main_html = test_page_html("emitter.js");
  const std::string chat_html = test_page_html("receiver.js");
  const std::string emitter(emitter_script);
  const std::string receiver(receiver_script);
  auto host = gtk::make_host(
      test_context({{"main.html", main_html},
                    {"chat.html", chat_html},
                    {"emitter.js", emitter},
                    {"receiver.js", receiver}},
                   {test_window("main", "main.html"), test_window("chat", "chat.html")}),
      test_options());
  Host* app = host.get();
  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        if (call.name == "main_ready" || call.name == "chat_ready") {
          // Both pages listen before the first event is sent.
          if (++ready == 2) app->emit_to("main", "go", "null");
        } else if (call.name == "report_main") {
          main_report = call.args;
        } else if (call.name == "report_chat") {
          chat_report = call.args;
        }
        call.reply(std::string("null"));
        // The two reports can arrive in either order, so the windows close once both are in;
        // closing after the first could lose the other page's report.
        if (main_report && chat_report) close_all_windows_soon();
      },
      nullptr);
  ASSERT_FALSE(run.timed_out) << "the pages never reported";
  ASSERT_TRUE(main_report && chat_report);
  // Sending to a window that does not exist succeeds with null, while leaving out the target is an
  // error. The "to-all" event addressed to "nowhere" must not be heard, so that name appears once,
  // with [2, null]. An event sent without a payload is heard as null.
  const auto main_expected = json::parse_value(R"({
    "heard": [["to-all", [2, null]], ["to-main", null]],
    "sent": [{"ok": null}, {"ok": null}, {"ok": null}, {"ok": null},
             {"err": "missing event target argument `target`"}]
  })");
  // The "done" event is sent to this window last, so its report holds what came before. The
  // "to-main" event is missing although the page listens for that name, because it was addressed
  // to the other window.
  const auto chat_expected = json::parse_value(
      R"({"heard": [["to-chat", {"id": 1, "msg": "Привет"}], ["to-all", [2, null]]]})");
  ASSERT_TRUE(main_expected && chat_expected);
  EXPECT_EQ(*main_report, *main_expected);
  EXPECT_EQ(*chat_report, *chat_expected);
}

// A stream far faster than the page and past the bytes that may wait: the flooding name keeps
// only its newest events, a quiet name beside it loses none, and what follows the flood still
// arrives after it.
constexpr std::string_view flood_script = R"js(
const b = window.__OMRA__;
let flooded = 0, last = null;
const quiet = [];
await b.listen('flood', (p) => { flooded++; last = p[0]; });
await b.listen('quiet', (p) => quiet.push(p));
await b.listen('end', () => b.invoke('report', { flooded, last, quiet }));
await b.invoke('ready');
)js";

// Runs a page `script` in the window "main": once it calls "ready", `send` emits from a worker
// thread, as the command bodies do; the page's "report" call ends the run with its arguments.
std::optional<json::Value> report_after_sending(const std::string& name, std::string_view script,
                                                const std::function<void(Host&)>& send) {
  std::vector<std::jthread> workers;
  std::optional<json::Value> report;
  // The assets only view their bytes: both texts outlive the host.
  const std::string html = test_page_html(name + ".js");
  const std::string js(script);
  // One name gives both assets and the page: "flood" becomes flood.html, which loads flood.js.
  auto host = gtk::make_host(test_context({{name + ".html", html}, {name + ".js", js}},
                                          {test_window("main", name + ".html")}),
                             test_options());
  Host* app = host.get();
  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        if (call.name == "ready") {
          // Sending runs on its own thread, so this handler can return and answer the page while
          // events are still being emitted. The reference to the send function stays valid because
          // the thread is joined before this function returns.
          workers.emplace_back([app, &send] { send(*app); });
        } else if (call.name == "report") {
          report = call.args;
          close_all_windows_soon();
        }
        call.reply(std::string("null"));
      },
      nullptr);
  // Joins the sender before the host is destroyed, since it may still be emitting through the raw
  // pointer.
  workers.clear();
  // An ASSERT would not compile in a function that returns a value. After a timeout without a
  // report the result is empty, and the caller's own ASSERT then stops the test.
  EXPECT_FALSE(run.timed_out) << "the page never reported";
  return report;
}

// Checks which events are lost under pressure, not how many: the number dropped depends on how
// fast the page reads and cannot be fixed in advance.
TEST(WebviewBridge, AFloodingEventGivesWayWhileOtherEventsArrive) {
  OMRA_REQUIRE_DISPLAY();
  constexpr int flood = 50000;
  const auto report = report_after_sending("flood", flood_script, [](Host& app) {
    // 50 MB in all, three times what may wait for a window.
    const std::string filler(1000, 'x');
    for (int i = 0; i < flood; ++i) {
      // The index leads the payload, so the page can keep the last number it heard and ignore the
      // filler.
      app.emit_all("flood", "[" + std::to_string(i) + ",\"" + filler + "\"]");
      // True for i = 0, 1000 and so on up to 49000, so the numbers 0 to 49 are sent, spread
      // through the whole flood.
      if (i % 1000 == 0) app.emit_all("quiet", std::to_string(i / 1000));
    }
    // The page reports when it hears this, so it must arrive behind the surviving flood events for
    // the last number to be right.
    app.emit_all("end", "null");
  });
  ASSERT_TRUE(report.has_value());
  json::Array quiet;
  // Builds 0 to 49, the complete quiet stream; one missing or misplaced number fails the
  // comparison.
  for (int i = 0; i < flood / 1000; ++i) quiet.emplace_back(static_cast<std::int64_t>(i));
  EXPECT_EQ(at(*report, {"quiet"}), json::Value(quiet)) << json::to_string(*report);
  // The final flood event, number 49999, has to survive. Dropping the newest events instead of the
  // oldest would fail here.
  EXPECT_EQ(at(*report, {"last"}), json::Value(static_cast<std::int64_t>(flood - 1)));
  const json::Value& flooded = at(*report, {"flooded"});
  // Checks the type before the conversion below, so a report of another shape ends the test with
  // its text shown.
  ASSERT_TRUE(flooded.is_u64()) << json::to_string(flooded);
  // If all 50000 arrived, the limit was never reached and the test would have shown nothing about
  // giving way.
  EXPECT_LT(flooded.as_u64(), static_cast<std::uint64_t>(flood)) << "nothing gave way";
}

// A burst of log lines, from the host (a game's log files read at once) and from the page
// itself, reaches the listener whole, one call per line, in order.
constexpr std::string_view burst_script = R"js(
const b = window.__OMRA__;
const lines = [];
let calls = 0;
await b.listen('mc-log', (line) => { calls++; lines.push(line); });
await b.listen('host-done', async () => {
  const fromHost = lines.splice(0);
  const hostCalls = calls;
  let heardDone;
  const done = new Promise((resolve) => { heardDone = resolve; });
  await b.listen('page-done', () => heardDone());
  const sent = [];
  for (let i = 0; i < 2000; i++) {
    sent.push(b.invoke('plugin:event|emit', { event: 'mc-log', payload: '[page] ' + i }));
  }
  await Promise.all(sent);
  // Events keep their order: once this one is heard, every line before it has been.
  await b.invoke('plugin:event|emit', { event: 'page-done' });
  await done;
  const inOrder = (list, make) => list.every((line, i) => line.startsWith(make(i)));
  await b.invoke('report', {
    host: fromHost.length,
    hostCalls,
    hostInOrder: inOrder(fromHost, (i) => '[l2] ' + i + ' '),
    hostLength: fromHost.every((line) => line.length === 200),
    page: lines.length,
    pageInOrder: inOrder(lines, (i) => '[page] ' + i),
  });
});
await b.invoke('ready');
)js";

// The counterpart of the flood test: 20000 lines of 202 bytes with their quotes are about 4 MB,
// well below the 50 MB sent there, so here not a single line may be lost.
TEST(WebviewBridge, ABurstOfLogLinesArrivesWholeAndInOrder) {
  OMRA_REQUIRE_DISPLAY();
  constexpr int burst = 20000;
  const auto report = report_after_sending("burst", burst_script, [](Host& app) {
    for (int i = 0; i < burst; ++i) {
      std::string line = "[l2] " + std::to_string(i) + " ";
      // Pads to exactly 200 characters, so the page can detect a cut or merged line by its length
      // alone.
      line.resize(200, 'x');
      // The line holds no quotes or backslashes, so putting quotes round it is enough to make it
      // valid JSON.
      app.emit_all("mc-log", "\"" + line + "\"");
    }
    app.emit_all("host-done", "null");
  });
  ASSERT_TRUE(report.has_value());
  // Equal values for host and hostCalls mean one handler call per line, with no batching. The page
  // empties its list before sending its own 2000 lines, so the two counts do not mix.
  const auto expected = json::parse_value(R"({"host": 20000, "hostCalls": 20000,
    "hostInOrder": true, "hostLength": true, "page": 2000, "pageInOrder": true})");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(*report, *expected) << json::to_string(*report);
}

TEST(WebviewBridge, HostWithoutWindowsReturnsAtOnceAndDropsLateWork) {
  OMRA_REQUIRE_DISPLAY();
  // There are no pages and no windows, so the command handler can be null below: nothing exists
  // that could call it.
  auto host = gtk::make_host(test_context({}, {}), test_options());
  bool setup_ran = false;
  const auto run =
      run_with_deadline(*host, nullptr, [&](AppHandle& app) -> std::expected<void, std::string> {
        // Recorded to show that the setup hook runs even when there is no window to show.
        setup_ran = true;
        EXPECT_FALSE(app.window_exists("main"));
        return {};
      });
  EXPECT_TRUE(setup_ran);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  // Once the loop has ended, calls from other threads answer at once instead of waiting.
  std::jthread late([&] {
    // This thread is declared after the host, so it is joined at the end of the scope before the
    // host is destroyed. A call that waited for the ended loop would hang the test there.
    host->emit_all("mc-log", "\"late\"");
    EXPECT_FALSE(host->window_exists("main"));
    const auto made = host->create_window(test_window("main", "x.html"));
    // Inside the lambda this ASSERT leaves the thread's function, not the test; it keeps error()
    // from being read on a successful result.
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "window host is not running");
  });
}

}  // namespace
}  // namespace omra::webview
