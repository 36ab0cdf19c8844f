#pragma once
// Every GTK, GLib and WebKitGTK version difference this shell depends on, in one place, so an
// API move touches only this file. Built against GTK 3.24 and WebKitGTK 2.50 (API 4.1).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string>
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

// A later launch's activation, in the two halves its backend needs.
//
// Wayland: GTK 3 takes the xdg-activation token from the display and spends it on the next
// present of a window with no timestamp (GDK_CURRENT_TIME, which present_time gives there).
// Returns false off Wayland, where the token means nothing.
inline bool take_activation_token(GtkWindow* window, const std::string& xdg_activation_token) {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    if (!xdg_activation_token.empty())
      gdk_wayland_display_set_startup_notification_id(display, xdg_activation_token.c_str());
    return true;
  }
#endif
  (void)window;
  (void)xdg_activation_token;
  return false;
}

// X11: on a shown window, the startup id becomes its _NET_STARTUP_ID and user time (from the
// id's "_TIME" part) and ends that launch's startup notification (its busy cursor). Set on a
// hidden window, GDK drops it again when the window is mapped.
inline void apply_startup_id(GtkWindow* window, const std::string& startup_id) {
  gtk_window_set_startup_id(window, startup_id.c_str());
}

// Ends this launch's own startup notification. GTK does so when the first window maps; a
// launch that maps none (its window starts hidden) does it here.
inline void notify_startup_complete() {
  gdk_notify_startup_complete();
}

}  // namespace vantro::shell::gtk_compat
