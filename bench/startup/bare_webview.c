/* The floor of the start-up benchmark: the least a GTK 3 + WebKitGTK 4.1 program does to show a
 * page. One window whose content is a web view of the program's inner size, titled like it, with
 * its own website data directories, loading one URL; a certificate refused by the system's
 * trust is let through for that host when the given CA issued it for exactly that host, and
 * the page loaded again, as the program does for its extra CA. Closing the window hides it, as
 * the program's close does, so the idle benchmark can compare the two hidden.
 *
 * With --sandbox the engine's web-process sandbox is switched on the way the program does it,
 * so the sandbox's own cost can be told apart from the program's.
 *
 *   bare_webview [--sandbox] URL WIDTH HEIGHT [CA-FILE]
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static GTlsCertificate* extra_ca;

static gboolean reload(gpointer data) {
  gpointer* pair = data;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(pair[0]), pair[1]);
  g_free(pair[1]);
  g_free(pair);
  return G_SOURCE_REMOVE;
}

static gboolean on_tls_error(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                             GTlsCertificateFlags errors, gpointer unused) {
  (void)errors;
  (void)unused;
  if (!extra_ca || !failing_uri || !certificate) return FALSE;
  GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, NULL);
  if (!uri) return FALSE;
  const char* host = g_uri_get_host(uri);
  int port = g_uri_get_port(uri);
  GSocketConnectable* identity = g_network_address_new(host, port > 0 ? port : 443);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GTlsCertificateFlags flags = g_tls_certificate_verify(certificate, identity, extra_ca);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(identity);
  gboolean allowed = flags == 0;
  if (allowed) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                      certificate, host);
    gpointer* pair = g_new(gpointer, 2);
    pair[0] = view;
    pair[1] = g_strdup(failing_uri);
    g_idle_add(reload, pair);
  }
  g_uri_unref(uri);
  return allowed;
}

int main(int argc, char** argv) {
  gboolean sandbox = argc > 1 && g_strcmp0(argv[1], "--sandbox") == 0;
  if (sandbox) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 4) {
    g_printerr("usage: %s [--sandbox] URL WIDTH HEIGHT [CA-FILE]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  if (argc > 4) {
    GError* error = NULL;
    extra_ca = g_tls_certificate_new_from_file(argv[4], &error);
    if (!extra_ca) {
      g_printerr("cannot read %s: %s\n", argv[4], error->message);
      return 1;
    }
  }
  gchar* data = g_build_filename(g_get_user_data_dir(), "bare-webview", "webkit", NULL);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "bare-webview", "webkit", NULL);
  WebKitWebsiteDataManager* manager = g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data, "base-cache-directory", cache,
      NULL);
  WebKitWebContext* context =
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, NULL);
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vantro");
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
