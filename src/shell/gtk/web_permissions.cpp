#include "shell/gtk/web_permissions.hpp"

namespace vantro::shell {
namespace {

// Denied whatever its type: no type is looked at, so a request of a kind this build does not
// know is refused like the rest.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Handled, so the engine does not make the window full screen.
gboolean refuse_fullscreen(WebKitWebView*, gpointer) {
  return TRUE;
}

}  // namespace

void refuse_page_powers(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(refuse_fullscreen), nullptr);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // With the element full-screen API off, a page's request fails at once in the page (its
  // promise rejects) instead of leaving the element believing it is full screen; the signal
  // above still catches any path that asks the view.
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  // The inspector stays unreachable in every build; its context-menu item needs this setting.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
}

}  // namespace vantro::shell
