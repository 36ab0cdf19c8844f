#pragma once
// Every GTK, GLib and WebKitGTK version difference this shell depends on, in one place, so an
// API move touches only this file. Built against GTK 3.24 and WebKitGTK 2.50 (API 4.1).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string_view>

namespace vantro::shell::gtk_compat {

// webkit_web_view_evaluate_javascript replaced webkit_web_view_run_javascript in 2.40.
inline void evaluate_script(WebKitWebView* view, std::string_view script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
#else
  std::string copy(script);
  webkit_web_view_run_javascript(view, copy.c_str(), nullptr, nullptr, nullptr);
#endif
}

// Custom-scheme responses with a status code need WebKitURISchemeResponse (2.36).
#if !WEBKIT_CHECK_VERSION(2, 36, 0)
#error "WebKitGTK 2.36 or later is required (WebKitURISchemeResponse)"
#endif
// The release the program is tested with, and the floor the build and the package ask for
// (cmake/Dependencies.cmake): the sandbox and the page-facing handling are proven on it only.
#if !WEBKIT_CHECK_VERSION(2, 50, 6)
#error "WebKitGTK 2.50.6 or later is required"
#endif

// A certificate issued by the extra CA: g_tls_certificate_verify is deprecated from GLib 2.86
// in favour of the database API; both answer the same question.
inline GTlsCertificateFlags verify_against(GTlsCertificate* certificate,
                                           GSocketConnectable* identity, GTlsCertificate* ca) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return g_tls_certificate_verify(certificate, identity, ca);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The TLS exception for one host lives on the web context in the 4.1 API (on the network
// session in 6.0).
inline void allow_certificate_for_host(WebKitWebContext* context, GTlsCertificate* certificate,
                                       const char* host) {
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
}

// GTK 3 scale factors are whole numbers (GTK 4 has fractional ones).
inline double widget_scale(GtkWidget* widget) {
  return static_cast<double>(gtk_widget_get_scale_factor(widget));
}

// Maps a window without the window manager focusing it for being new (a user time of 0 on
// X11): the focus comes only from an explicit present.
inline void show_without_focus(GtkWindow* window) {
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(GTK_WIDGET(window));
}

// A timestamp for presenting a window. On X11 GDK_CURRENT_TIME lets the window manager's
// focus-stealing prevention ignore the request, so ask the server for its time instead.
inline guint32 present_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#endif
  (void)window;
  return GDK_CURRENT_TIME;
}

}  // namespace vantro::shell::gtk_compat
