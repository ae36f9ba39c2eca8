// The pages' alert and confirm boxes are the launcher's own: titled with the product name,
// "OK" and "Отмена", modal to the page's window alone, answered from the keyboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/gtk/message_box.hpp"
#include "webview_test_harness.hpp"

namespace omra::webview {
namespace {

using namespace testing;

// confirm and alert hold the script until they are answered, so the boxes come one at a time in
// this order. The report leaves only after the alert has returned, so its arrival also shows that
// all three boxes were closed.
constexpr std::string_view asking_script = R"js(
const b = window.__OMRA__;
const first = confirm('Выйти и удалить локальные ключи?');
const second = confirm('Переключиться на канал «бета»?');
alert('Аккаунт «hero» создан!\n\nЗаходите в игру.');
await b.invoke('report', { first, second, after_alert: true });
)js";

// What the test saw of one box.
struct Seen {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  bool modal = false;
  bool over_main = false;
  bool focus_on_ok = false;
  // The box holds the input of its own window's group, and the chat window's group is free.
  bool grabs_main_only = false;
};

std::vector<std::string> button_labels(GtkDialog* box) {
  std::vector<std::string> out;
  // The row of buttons is reached through the parent of the OK button, because both kinds of box
  // have an OK response. A box without one would give no widget to start from. The labels come out
  // in the container's own child order, which the test compares exactly.
  GList* children = gtk_container_get_children(GTK_CONTAINER(
      gtk_widget_get_parent(gtk_dialog_get_widget_for_response(box, GTK_RESPONSE_OK))));
  for (GList* it = children; it != nullptr; it = it->next) {
    if (GTK_IS_BUTTON(it->data)) out.emplace_back(gtk_button_get_label(GTK_BUTTON(it->data)));
  }
  // Only the list cells are freed here; the buttons still belong to their container.
  g_list_free(children);
  return out;
}

GtkDialog* open_box() {
  for (GtkWindow* w : toplevel_windows()) {
    // A box that exists but is not yet mapped is passed over, since look_at reads focus and grab,
    // which settle only once the box is shown.
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(GTK_WIDGET(w))) return GTK_DIALOG(w);
  }
  return nullptr;
}

Seen look_at(GtkDialog* box, GtkWindow* main, GtkWindow* chat) {
  Seen s;
  s.title = gtk_window_get_title(GTK_WINDOW(box));
  gchar* text = nullptr;
  // Reading a string property this way hands back a fresh copy, which must be freed. It may be
  // null, and a std::string must not be built from null.
  g_object_get(box, "text", &text, nullptr);
  s.message = text != nullptr ? text : "";
  g_free(text);
  s.buttons = button_labels(box);
  s.modal = gtk_window_get_modal(GTK_WINDOW(box));
  s.over_main = gtk_window_get_transient_for(GTK_WINDOW(box)) == main;
  s.focus_on_ok = gtk_window_get_focus(GTK_WINDOW(box)) ==
                  gtk_dialog_get_widget_for_response(box, GTK_RESPONSE_OK);
  // Both halves are needed: if the two windows shared one group, the chat window's lookup would
  // also find the box's grab, and the result would be false.
  s.grabs_main_only =
      gtk_window_group_get_current_grab(gtk_window_get_group(main)) == GTK_WIDGET(box) &&
      gtk_window_group_get_current_grab(gtk_window_get_group(chat)) == nullptr;
  return s;
}

// A key press as the display would deliver it to the box, through the main loop's routing.
void press_key(GtkWidget* box, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event owns a reference to its window and gdk_event_free drops it, so one is taken here to
  // keep the box's own count balanced.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // The keyval is mapped back to a key of the current keymap and the first match is used. With no
  // match the keycode stays zero and the event is still sent.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(box)),
                                        keyval, &keys, &n) &&
      n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  // GTK looks up device grabs through the event's device, so a hand-made event has to be given
  // one.
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(box))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Each box is answered its own way: the "Отмена" button, the Enter key, the Escape key.
void answer(GtkDialog* box, std::size_t n) {
  // The index decides what the page gets back: 0 clicks cancel, so first is false; 1 presses Enter
  // on the focused OK button, so second is true; 2 closes the alert with Escape.
  if (n == 0) {
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(box, GTK_RESPONSE_CANCEL)));
  } else {
    press_key(GTK_WIDGET(box), n == 1 ? GDK_KEY_Return : GDK_KEY_Escape);
  }
}

TEST(WebviewMessageBox, AlertAndConfirmAreTheLaunchersOwnDialogs) {
  OMRA_REQUIRE_DISPLAY();
  const std::string asking = test_page_html("asking.js");
  const std::string idle = test_page_html("idle.js");
  const std::string js(asking_script);
  auto main_spec = test_window("main", "asking.html");
  auto chat_spec = test_window("chat", "idle.html");
  auto host = gtk::make_host(
      test_context(
          {{"asking.html", asking}, {"asking.js", js}, {"idle.html", idle}, {"idle.js", "// idle"}},
          {main_spec, chat_spec}),
      test_options());

  std::optional<json::Value> report;
  // The timer callback is a plain C function without captures, so its state travels by pointer.
  // This object must outlive the timer.
  struct Watch {
    std::vector<Seen> seen;
  } watch;
  const guint poll = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        GtkDialog* box = open_box();
        // A box is answered once; a later one may take the same address.
        if (box == nullptr || g_object_get_data(G_OBJECT(box), "seen") != nullptr) {
          return G_SOURCE_CONTINUE;
        }
        GtkWindow* main = window_titled("test main");
        GtkWindow* chat = window_titled("test chat");
        // Returning before the box is marked leaves it unanswered, so the next tick, 50 ms later,
        // tries it again once both windows exist.
        if (main == nullptr || chat == nullptr) return G_SOURCE_CONTINUE;
        // The mark is set before the answer, because answering may destroy the box. The stored
        // pointer serves only as a non-null flag and is never followed.
        g_object_set_data(G_OBJECT(box), "seen", box);
        watch->seen.push_back(look_at(box, main, chat));
        // The box has just been added to seen, so size minus one is its own index: the first box
        // gives 0.
        answer(box, watch->seen.size() - 1);
        return G_SOURCE_CONTINUE;
      },
      &watch);
  const auto& seen = watch.seen;

  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        if (call.name == "report") {
          report = call.args;
          close_all_windows_soon();
        }
        call.reply(std::string("null"));
      },
      nullptr);
  // The timer is removed before the first ASSERT, which could leave the test while the timer still
  // points at watch.
  g_source_remove(poll);
  ASSERT_FALSE(run.timed_out) << "the page never went past its boxes; boxes seen: " << seen.size();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(at(*report, {"first"}), json::Value(false));
  EXPECT_EQ(at(*report, {"second"}), json::Value(true));
  EXPECT_EQ(at(*report, {"after_alert"}), json::Value(true));

  // This has to stop the test on a mismatch, because the loop below indexes the three messages by
  // the number of boxes seen.
  ASSERT_EQ(seen.size(), 3u);
  const std::vector<std::string> confirm_buttons{gtk::message_box_cancel, gtk::message_box_ok};
  const std::vector<std::string> alert_buttons{gtk::message_box_ok};
  const char* messages[] = {"Выйти и удалить локальные ключи?", "Переключиться на канал «бета»?",
                            "Аккаунт «hero» создан!\n\nЗаходите в игру."};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].title, "Omra Launcher");
    EXPECT_EQ(seen[i].message, messages[i]);
    EXPECT_EQ(seen[i].buttons, i < 2 ? confirm_buttons : alert_buttons);
    EXPECT_TRUE(seen[i].modal);
    EXPECT_TRUE(seen[i].over_main);
    EXPECT_TRUE(seen[i].focus_on_ok);
    EXPECT_TRUE(seen[i].grabs_main_only);
  }
}

}  // namespace
}  // namespace omra::webview
