// The start-up floor of the toolkit itself: one GTK window with one web view, set up as the
// launcher sets up its main window (size and minimum size, no hardware acceleration, the
// document-viewer cache model, web view data kept in the user's folders), showing a static
// page given as a file. The launcher's start-up is measured against this program: whatever
// the launcher takes beyond it is the launcher's own.
//
//   startup_floor PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: startup_floor PAGE.html\n");
    return 2;
  }
  gchar* html = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(argv[1], &html, nullptr, &error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open a display\n");
    return 1;
  }

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "startup-floor", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "startup-floor", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_widget_set_size_request(GTK_WIDGET(view), 720, 480);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "startup floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_html(view, html, nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();

  g_free(html);
  g_free(data_dir);
  g_free(cache_dir);
  g_object_unref(data);
  g_object_unref(context);
  return 0;
}
