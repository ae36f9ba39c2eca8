/*
 * Runs the application's windows on GTK and WebKit: serves the embedded pages through the
 * application's own scheme, receives their calls and sends back the answers. A call enters at
 * on_script_message, is parked in pending_ under a number, and goes either to
 * run_framework_command or to the handler given to run. The answer returns through the main queue
 * to answer, from whatever thread it was given on. Windows, pending replies and GTK objects belong
 * to the main thread, and on_main carries requests from other threads there. Closing the queue is
 * what cuts off late work before the host goes away.
 */
#include "webview/gtk/gtk_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "platform/link_opener.hpp"
#include "webview/asset_server.hpp"
#include "webview/bridge.hpp"
#include "webview/framework_commands.hpp"
#include "webview/gtk/automation.hpp"
#include "webview/gtk/main_queue.hpp"
#include "webview/gtk/message_box.hpp"
#include "webview/gtk/owned.hpp"
#include "webview/gtk/web_process_fonts.hpp"
#include "webview/gtk/window_events.hpp"
#include "webview/permissions.hpp"

namespace omra::webview::gtk {
namespace {

using VoidResult = std::expected<void, std::string>;

// Link openings that may wait on helper programs at the same time, when the host runs them
// on a pool of its own.
constexpr std::size_t own_pool_threads = 4;

std::string json_quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// These names belong to the process, not to one host, and GLib accepts the application name only
// once. The first host therefore sets them, and later hosts leave them as they are. An empty name
// is skipped and GLib's default stays.
void set_process_identity(const Context& context) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (!context.identifier.empty()) g_set_prgname(context.identifier.c_str());
    if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
  });
}

class GtkHost;

// Signal handlers receive the address of this object as their data. It is held through a
// unique_ptr in windows_, so the address stays the same when the map changes, until forget_window
// erases the entry.
struct Window {
  GtkHost* host = nullptr;
  std::string label;
  // GTK holds the top-level window until it is destroyed, and the window holds its view.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // An own reference, so that forget_window can still disconnect the manager's handlers while the
  // window is being destroyed.
  GObjectPtr<WebKitUserContentManager> content;
};

// A page call waiting for its answer. Both references are dropped on the main thread only.
struct PendingReply {
  ScriptReplyPtr reply;
  // The context of the calling page, needed later to create the JavaScript string that carries the
  // answer.
  GObjectPtr<JSCContext> js;
};

class GtkHost final : public Host {
 public:
  GtkHost(Context context, HostOptions options)
      : context_(std::move(context)),
        options_(std::move(options)),
        own_pool_(options_.blocking == nullptr
                      ? std::make_unique<runtime::TaskPool>(runtime::TaskPool::Options{
                            "links", own_pool_threads, std::chrono::seconds(10)})
                      : nullptr),
        blocking_(options_.blocking != nullptr ? options_.blocking : own_pool_.get()),
        queue_(MainQueue::create()),
        events_(queue_),
        automation_{context_.product_name, context_.version, [this] { return first_view(); }} {
    set_process_identity(context_);
    gtk_ok_ = gtk_init_check(nullptr, nullptr);
    // Without a display there is no web context, and nothing that follows may touch GTK.
    // start_failure, run and make_window each test gtk_ok_ for this reason.
    if (!gtk_ok_) return;
    make_web_context();
    set_default_icon();
  }

  ~GtkHost() override {
    // Closed first, so that answers and requests from other threads can no longer reach a host
    // that is being taken down.
    queue_->close();
    // Destroying a window runs forget_window, which erases its entry from windows_ and would
    // invalidate an iterator over the map. The labels are copied first, and each is looked up
    // again because its window may have gone in the meantime.
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    for (const auto& label : labels) {
      if (auto it = windows_.find(label); it != windows_.end())
        gtk_widget_destroy(it->second->window);
    }
    pending_.clear();
  }

  std::optional<std::string> start_failure() const override {
    if (!gtk_ok_) return std::string("cannot open a display");
    return std::nullopt;
  }

  // Creates the configured windows, runs the setup hook and then stays in the main loop until the
  // last window closes. Returns 1 without a display or after a failed setup, and 0 otherwise. The
  // queue is closed on each of these ways out.
  int run(CommandHandler on_command, SetupHook setup) override {
    if (!gtk_ok_) {
      std::fputs("window host: cannot open a display\n", stderr);
      queue_->close();
      return 1;
    }
    on_command_ = std::move(on_command);
    for (const auto& spec : context_.windows) {
      // A window that cannot be made is reported and skipped; the remaining ones are still
      // created.
      if (auto made = make_window(spec); !made) {
        std::fprintf(stderr, "window host: cannot create window %s: %s\n", spec.label.c_str(),
                     made.error().c_str());
      }
    }
    if (setup) {
      VoidResult ready;
      try {
        // The hook runs on this thread, after the configured windows exist and before the loop
        // starts, so it can look them up or add more. A standard exception is treated like a
        // returned error.
        ready = setup(*this);
      } catch (const std::exception& e) {
        ready = std::unexpected(std::string(e.what()));
      }
      if (!ready) {
        std::fprintf(stderr, "window host: setup failed: %s\n", ready.error().c_str());
        queue_->close();
        return 1;
      }
    }
    // Setup may have created or closed windows. With none left, nothing would ever quit the loop,
    // so it is not started.
    if (!windows_.empty()) {
      loop_.reset(g_main_loop_new(nullptr, FALSE));
      g_main_loop_run(loop_.get());
    }
    queue_->close();
    return 0;
  }

  void emit_all(const std::string& event, const std::string& payload_json) override {
    events_.emit_all(event, payload_json);
  }

  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override {
    events_.emit_to(label, event, payload_json);
  }

  bool window_exists(const std::string& label) override {
    // The label is copied into the job, as the other requests do with their arguments, because the
    // job may run on another thread.
    return on_main<bool>([this, label] { return windows_.contains(label); }, false);
  }

  VoidResult create_window(const WindowSpec& spec) override {
    return on_main<VoidResult>([this, spec] { return make_window(spec); }, stopped());
  }

  VoidResult show(const std::string& label) override {
    return with_window(label, [](Window& w) { gtk_widget_show(w.window); });
  }

  VoidResult unminimize(const std::string& label) override {
    return with_window(label, [](Window& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }

  VoidResult set_always_on_top(const std::string& label, bool on) override {
    return with_window(label,
                       [on](Window& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window), on); });
  }

  VoidResult set_focus(const std::string& label) override {
    return with_window(label, [](Window& w) {
      gtk_window_present(GTK_WINDOW(w.window));
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }

 private:
  static std::unexpected<std::string> stopped() {
    return std::unexpected(std::string("window host is not running"));
  }

  // Runs `fn` on the main thread and waits for its result; `fallback` once the host stopped.
  template <class T, class F>
  T on_main(F fn, T fallback) {
    // On the main thread the call is made directly. Posting it and then waiting would block the
    // very thread that has to run it.
    if (queue_->on_main_thread()) return fn();
    // Shared between this call and the queued job. A promise cannot be copied, but a job that
    // holds a shared pointer to it can.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if (!queue_->post([promise, fn = std::move(fn)] { promise->set_value(fn()); })) {
      return fallback;
    }
    return future.get();
  }

  template <class F>
  VoidResult with_window(const std::string& label, F fn) {
    return on_main<VoidResult>(
        [this, label, fn]() -> VoidResult {
          auto it = windows_.find(label);
          if (it == windows_.end()) return std::unexpected("window not found: " + label);
          fn(*it->second);
          return {};
        },
        stopped());
  }

  void make_web_context() {
    // The engine opens its inspector on the address this variable names, automation or not,
    // and that port would hand the pages and their bridge to anyone on the machine.
    if (!options_.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

    const std::string name = context_.identifier.empty() ? "omra-launcher" : context_.identifier;
    const GCharPtr fonts_dir(
        g_build_filename(g_get_user_cache_dir(), name.c_str(), "fontconfig", nullptr));
    configure_web_process_fonts(fonts_dir.get());

    GObjectPtr<WebKitWebsiteDataManager> data;
    if (options_.ephemeral) {
      // An ephemeral manager keeps website data in memory and writes none of it to disk, so it
      // needs no directories.
      data.reset(webkit_website_data_manager_new_ephemeral());
    } else {
      const GCharPtr data_dir(
          g_build_filename(g_get_user_data_dir(), name.c_str(), "webview", nullptr));
      const GCharPtr cache_dir(
          g_build_filename(g_get_user_cache_dir(), name.c_str(), "webview", nullptr));
      data.reset(webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                                 "base-cache-directory", cache_dir.get(), nullptr));
    }
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    // The pages come from memory and never navigate back: no page or resource caches.
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // GLib and WebKit expect text that ends in a null character, which a string_view does not
    // promise. The constants are copied into strings here and in make_window for that reason.
    const std::string scheme(app_scheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The host itself is the callback's data and no destroy function is given, so the context does
    // not own it.
    webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(),
                                           &GtkHost::on_app_request, this, nullptr);

    // The address of the member automation_ is kept as signal data, which is why the target lives
    // in the host and not in a local variable.
    if (options_.automation) allow_automation(web_context_.get(), automation_);
  }

  // The view a WebDriver session drives first: the window the configuration creates at
  // start-up.
  WebKitWebView* first_view() {
    // Looked up when a session asks, since windows come and go. If the first configured window is
    // gone, the view with the lowest label in map order is taken; null means that no window is
    // open.
    if (!context_.windows.empty()) {
      if (auto it = windows_.find(context_.windows.front().label); it != windows_.end()) {
        return it->second->view;
      }
    }
    return windows_.empty() ? nullptr : windows_.begin()->second->view;
  }

  void set_default_icon() {
    // The configuration's own window icon first; a page image only when it has none.
    std::string_view bytes = context_.window_icon;
    if (bytes.empty() && !options_.icon_asset.empty()) {
      if (const Asset* icon = find_asset(context_.assets, options_.icon_asset)) bytes = icon->bytes;
    }
    if (bytes.empty()) return;
    const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    // The picture is complete only after a successful close, so both steps must succeed before the
    // pixbuf is fetched. An unreadable icon is passed over and the windows keep the default.
    const bool read =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (read) {
      // The pixbuf still belongs to the loader and must not be released here; GTK takes a
      // reference of its own.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        gtk_window_set_default_icon(pixbuf);
      }
    } else {
      // GdkPixbuf expects a loader to be closed before it is freed, and a failed write has skipped
      // the close above. Closing one that is already closed does no more.
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
  }

  // Must run on the main thread; create_window gets there through on_main. The checks that can
  // refuse come before anything is created, so a refused window leaves nothing to undo. After them
  // come the content manager, the view, the top-level window, the registration and finally the
  // load.
  VoidResult make_window(const WindowSpec& spec) {
    if (!gtk_ok_) return std::unexpected(std::string("no display"));
    if (windows_.contains(spec.label)) {
      return std::unexpected("a window labelled " + spec.label + " already exists");
    }
    if (find_asset(context_.assets, spec.page) == nullptr) {
      return std::unexpected("no embedded page " + spec.page);
    }

    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->host = this;
    w->label = spec.label;

    // One content manager per window, so that a message names the window it came from.
    w->content.reset(webkit_user_content_manager_new());
    const std::string handler(message_handler_name);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w->content.get(), handler.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + handler;
    // The part after the two colons limits the signal to one handler: with the name "demo" it
    // would be script-message-with-reply-received::demo. The connected data `w` tells receive
    // which window is calling.
    g_signal_connect(w->content.get(), signal.c_str(), G_CALLBACK(&GtkHost::on_script_message), w);
    const std::string pages = std::string(app_origin) + "/*";
    const gchar* allow[] = {pages.c_str(), nullptr};
    const std::string script(bridge_script());
    // Injected at document start, so the bridge exists before the page's own scripts run. The
    // allow list and the top-frame setting keep it out of pages from other origins and out of
    // embedded frames.
    const UserScriptPtr bridge(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(w->content.get(), bridge.get());

    // Each window keeps a web process of its own, which ends with the window. A process shared
    // with the launcher window would start the chat window with less memory, but would keep
    // part of every closed chat page: the shared process grew by 4 to 8 MB with each reopening.
    // Whether a view is driven by automation is fixed when it is made.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                           "user-content-manager", w->content.get(),
                                           "is-controlled-by-automation",
                                           options_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Painted without the compositor: on a software GL driver the compositor's start costs a
    // second and 60 MB, and it recomposes the whole window for every blink of a caret. The
    // pages use nothing that needs it.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkHost::on_load_changed), w);
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(&GtkHost::on_script_dialog), w);
    // The minimum applies to the page area, like the size itself.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width > 0 ? spec.min_width : -1,
                                spec.min_height > 0 ? spec.min_height : -1);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    isolate_window_group(GTK_WINDOW(w->window));
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
    // The container takes over the view's initial floating reference. From here the window owns
    // it, and w->view is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkHost::on_window_destroyed), w);
    if (options_.automation) close_window_with_view(w->view, w->window);

    // Moving the unique_ptr does not move the Window, so `w` stays valid as signal data. Both
    // registrations come before the load, so that on_load_changed finds the window already known
    // and events_ already opened for it.
    windows_.emplace(spec.label, std::move(owned));
    events_.open(spec.label, w->view);
    webkit_web_view_load_uri(w->view, page_url(spec.page).c_str());
    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }

  // ---- pages ----

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkHost*>(data);
    const auto answer = serve_asset(self->context_.assets, self->context_.content_security_policy,
                                    webkit_uri_scheme_request_get_uri(request));
    // The bytes are the embedded files' own and outlive the host: no copy.
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
    // The length goes along with the stream, so that the engine knows the full size of the body in
    // advance.
    const GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    const std::string reason(answer.reason);
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          reason.c_str());
    const std::string type(answer.content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    }
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // Only the application's own pages may be navigated to; an address that is missing or lies
  // elsewhere is ignored. TRUE tells WebKit that the decision has been made here, while FALSE
  // leaves other kinds, such as responses, to its default handling.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_app_url(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Pages open no windows; links for the browser go through plugin:shell|open.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A load passes through several stages, and only the commit replaces the old document.
    // Resetting at an earlier stage would drop the listeners of a page that is still showing.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document starts with no listeners of its own, and with none of the old one's
    // evaluations counted against it.
    auto* w = static_cast<Window*>(data);
    w->host->events_.new_document(w->label);
  }

  // The result tells WebKit whether the dialog was dealt with; on FALSE it falls back to its own
  // handling.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<Window*>(data);
    return show_message_box(GTK_WINDOW(w->window), dialog, w->host->context_.product_name) ? TRUE
                                                                                           : FALSE;
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->forget_window(w);
  }

  // Runs from the window's destroy signal, whether the user, a WebDriver session or the host's
  // destructor closed it. Handlers connected this way run before GTK tears down the children, so
  // w->view can still be used here.
  void forget_window(Window* w) {
    // These handlers carry `w`, which the erase below frees. They are disconnected first, so that
    // a late message or load event cannot reach a dead Window.
    g_signal_handlers_disconnect_by_data(w->content.get(), w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    // A copy, because erasing the entry destroys `w` together with its label.
    const std::string label = w->label;
    events_.close(label);
    windows_.erase(label);
    // The last window ends run. loop_ is still null while the configured windows and the setup
    // hook are at work; run checks for an empty map itself before it starts the loop.
    if (windows_.empty() && loop_) g_main_loop_quit(loop_.get());
  }

  // ---- bridge ----

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->host->receive(*w, value, reply);
    // TRUE tells WebKit that the message is being answered, even though the answer may come long
    // after this handler returns.
    return TRUE;
  }

  // Parks the reply, checks where the call came from and what form it has, and then hands it on.
  // Refusals take the same path as results, through `respond`, so that the page's call does not
  // stay open.
  void receive(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    const std::uint64_t id = next_reply_id_++;
    // WebKit lends the reply and the context only for the length of the signal. The references
    // taken here keep both alive until answer erases the entry.
    pending_.emplace(id, PendingReply{ScriptReplyPtr(webkit_script_message_reply_ref(reply)),
                                      add_ref(jsc_value_get_context(value))});
    auto respond = responder(id);

    // The view's current address is checked for each call, in addition to the bridge's allow list
    // and the navigation policy. A view without an address is refused too.
    const gchar* uri = webkit_web_view_get_uri(w.view);
    if (uri == nullptr || !is_app_url(uri)) {
      respond(std::unexpected(std::string("calls are accepted from the application's pages only")));
      return;
    }
    if (!jsc_value_is_string(value)) {
      respond(std::unexpected(std::string("malformed call")));
      return;
    }
    auto call = parse_page_call(GCharPtr(jsc_value_to_string(value)).get());
    if (!call) {
      respond(std::unexpected(call.error()));
      return;
    }
    // Tested before the application's handler, so on_command_ never sees a framework command, not
    // even one that is then refused.
    if (is_framework_command(call->name)) {
      run_framework_command(w, call->name, call->args, std::move(respond));
      return;
    }
    if (!on_command_) {
      respond(std::unexpected("Command " + call->name + " not found"));
      return;
    }
    try {
      // The handler gets a copy of `respond`, which leaves this one usable in the catch below. If
      // the handler had already answered before it threw, the error finds no pending entry and is
      // dropped.
      on_command_(Call{call->name, std::move(call->args), w.label, respond});
    } catch (const std::exception& e) {
      respond(std::unexpected(std::string(e.what())));
    }
  }

  // The reply function handed out with a call: callable from any thread, once; later calls
  // and calls after the host has stopped are dropped.
  std::function<void(Reply)> responder(std::uint64_t id) {
    return [queue = queue_, this, id](Reply reply) {
      // The queue is used even when the caller is already on the main thread. The closed queue is
      // also what protects `this`: the job touches the host only when it runs.
      queue->post([this, id, reply = std::move(reply)] { answer(id, reply); });
    };
  }

  void answer(std::uint64_t id, const Reply& reply) {
    // Looking up the number is what makes an answer count once. The first answer to call 1 erases
    // entry 1; a second one finds nothing and returns. Numbers only count up, so a late answer
    // cannot hit a newer call.
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    const std::string text = reply_text(reply);
    const GObjectPtr<JSCValue> value(jsc_value_new_string(it->second.js.get(), text.c_str()));
    webkit_script_message_reply_return_value(it->second.reply.get(), value.get());
    pending_.erase(it);
  }

  // Each path through here must call `respond` or pass it on, because the entry in pending_ stays
  // until an answer arrives. The permission check happens inside resolve_framework_command and
  // depends on the calling window's label.
  void run_framework_command(Window& w, const std::string& name, const json::Value& args,
                             std::function<void(Reply)> respond) {
    const auto command = resolve_framework_command(w.label, name);
    if (!command) {
      respond(std::unexpected(command.error()));
      return;
    }
    switch (*command) {
      case FrameworkCommand::app_name:
        // Successful replies are JSON text, so a plain string has to be quoted: the name Demo is
        // sent as "Demo" with its quotation marks.
        respond(json_quoted(context_.product_name));
        return;
      case FrameworkCommand::app_version:
        respond(json_quoted(context_.version));
        return;
      case FrameworkCommand::event_listen: {
        auto listener = listen_args(args);
        if (!listener) {
          respond(std::unexpected(listener.error()));
          return;
        }
        events_.listen(w.label, listener->event, listener->handler);
        // The page gets its own handler number back as the listener's id and sends it again as
        // eventId to unlisten: a listener registered with handler 12 is answered with 12.
        respond(std::to_string(listener->handler));
        return;
      }
      case FrameworkCommand::event_unlisten: {
        auto listener = unlisten_args(args);
        if (!listener) {
          respond(std::unexpected(listener.error()));
          return;
        }
        events_.unlisten(w.label, listener->event, listener->handler);
        respond(std::string("null"));
        return;
      }
      case FrameworkCommand::event_emit:
      case FrameworkCommand::event_emit_to: {
        auto emitted =
            *command == FrameworkCommand::event_emit ? emit_args(args) : emit_to_args(args);
        if (!emitted) {
          respond(std::unexpected(emitted.error()));
          return;
        }
        // Queued like a host event: unless the window's outbox is full, the listeners hear it
        // before the call's answer arrives.
        if (emitted->target) {
          emit_to(*emitted->target, emitted->event, emitted->payload_json);
        } else {
          emit_all(emitted->event, emitted->payload_json);
        }
        respond(std::string("null"));
        return;
      }
      case FrameworkCommand::shell_open: {
        auto address = open_args(args);
        if (!address) {
          respond(std::unexpected(address.error()));
          return;
        }
        // The opener is optional in the options, and calling an empty function would throw, so its
        // absence is answered as an error.
        if (!options_.open_link) {
          respond(std::unexpected(std::string("no link opener")));
          return;
        }
        // Opening may wait for a helper program; the page's other calls go on meanwhile.
        // The job holds nothing of the host but the queue: once the host has gone, the
        // closed queue drops the answer.
        const bool started =
            blocking_->submit([open = options_.open_link, address = std::move(*address), respond] {
              const auto opened = open(address);
              respond(opened ? Reply(std::string("null")) : Reply(std::unexpected(opened.error())));
            });
        if (!started) respond(std::unexpected(std::string("cannot open links now")));
        return;
      }
    }
  }

  // The order of these members matters, as they are initialised from top to bottom: own_pool_
  // reads options_, blocking_ reads own_pool_, events_ takes queue_, and automation_ copies its
  // texts from context_.
  Context context_;
  HostOptions options_;
  // Only without a pool of the caller's. Its end waits for a link opening still running.
  std::unique_ptr<runtime::TaskPool> own_pool_;
  // Points to the caller's pool or to own_pool_ and owns neither. A pool from the caller has to
  // outlive the host's use of it.
  runtime::TaskPool* blocking_ = nullptr;
  std::shared_ptr<MainQueue> queue_;
  WindowEvents events_;
  AutomationTarget automation_;
  bool gtk_ok_ = false;
  GObjectPtr<WebKitWebContext> web_context_;
  MainLoopPtr loop_;
  // Empty until run stores the handler; receive answers application calls with "not found" when
  // there is none.
  CommandHandler on_command_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Used on the main thread only and therefore without a lock. The destructor clears what is left,
  // which drops the replies nobody has answered.
  std::map<std::uint64_t, PendingReply> pending_;
  std::uint64_t next_reply_id_ = 1;
};

}  // namespace

// The system's opener is fetched at each opening, not when the function is made. The host calls
// this from a pool thread, since opening may block.
LinkOpener desktop_opener() {
  return [](const std::string& address) { return platform::desktop_link_opener().open(address); };
}

std::unique_ptr<Host> make_host(Context context, HostOptions options) {
  // A request for automation is dropped in a build that does not offer it, so the rest of the host
  // needs to look only at options_.automation.
  if (!automation_offered()) options.automation = false;
  return std::make_unique<GtkHost>(std::move(context), std::move(options));
}

HostFactory host_factory(HostOptions options) {
  return [options = std::move(options)](Context context, runtime::TaskPool& blocking) {
    // The factory may be called more than once, so each call works on a copy and leaves the stored
    // options unchanged. A pool already set in the options wins over the one passed in; either way
    // the host is given a pool and makes none of its own.
    HostOptions with_pool = options;
    if (!with_pool.blocking) with_pool.blocking = &blocking;
    return make_host(std::move(context), with_pool);
  };
}

}  // namespace omra::webview::gtk
