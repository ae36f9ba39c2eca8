/*
 * Shows a page's alert or confirm as a GTK dialog without blocking the main loop. show_message_box
 * puts a reference to the script dialog in a heap-allocated Pending, which both signal handlers
 * share. A response records the page's answer and destroys the box; destruction, whatever caused
 * it, declines if nothing was answered yet and then frees the Pending.
 */
#include "webview/gtk/message_box.hpp"

#include "webview/gtk/owned.hpp"

namespace omra::webview::gtk {
namespace {

// The page's dialog, held until the player has answered or the box went away with its window.
struct Pending {
  WebKitScriptDialog* dialog = nullptr;
  bool answered = false;
};

// The first answer wins. After "OK", destroying the box calls this again with false, which would
// otherwise turn the confirmation into a refusal.
void answer(Pending& pending, bool confirmed) {
  if (pending.answered) return;
  pending.answered = true;
  // Only a confirm carries a result, and it must be set before the close lets the script continue.
  if (webkit_script_dialog_get_dialog_type(pending.dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(pending.dialog, confirmed ? TRUE : FALSE);
  }
  webkit_script_dialog_close(pending.dialog);
}

void on_response(GtkDialog* box, gint response, gpointer data) {
  answer(*static_cast<Pending*>(data), response == GTK_RESPONSE_OK);
  // This runs on_destroy, which deletes the Pending, so nothing after it may touch `data`.
  gtk_widget_destroy(GTK_WIDGET(box));
}

// A box destroyed without an answer (its window closed) declines; the script goes on.
void on_destroy(GtkWidget*, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  answer(*pending, false);
  webkit_script_dialog_unref(pending->dialog);
  delete pending;
}

}  // namespace

void isolate_window_group(GtkWindow* window) {
  // The window takes its own reference to the group, so dropping this one on return leaves the
  // group alive.
  const GObjectPtr<GtkWindowGroup> group(gtk_window_group_new());
  gtk_window_group_add_window(group.get(), window);
}

bool show_message_box(GtkWindow* parent, WebKitScriptDialog* dialog, const std::string& title) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;

  // The page's text goes through "%s", so a message such as "100% done" is shown literally and not
  // parsed as a format.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(box), message_box_cancel, GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(box), message_box_ok, GTK_RESPONSE_OK);
  // Enter takes "OK", Escape closes the box as "Отмена" would.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  if (parent != nullptr) {
    // A modal grab reaches only windows of the same group, so the box must share its parent's.
    if (GtkWindowGroup* group = gtk_window_get_group(parent)) {
      gtk_window_group_add_window(group, GTK_WINDOW(box));
    }
  }

  // From here the box owns this; on_destroy releases the reference and the memory.
  auto* pending = new Pending{webkit_script_dialog_ref(dialog)};
  g_signal_connect(box, "response", G_CALLBACK(on_response), pending);
  g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), pending);
  gtk_widget_show_all(box);
  gtk_widget_grab_focus(ok);
  gtk_window_present(GTK_WINDOW(box));
  return true;
}

}  // namespace omra::webview::gtk
