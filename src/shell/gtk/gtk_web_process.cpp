// The web process behind a view: the URL the view last committed, reloads through the view
// itself, and the end of the process (a crash, the engine's memory limit, a kill) reported to
// the window's hook instead of leaving a dead page on screen.
#include "shell/gtk/gtk_shell.hpp"

namespace vantro::shell {
namespace {

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return WebProcessEnd::exceeded_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return WebProcessEnd::terminated_by_program;
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return WebProcessEnd::crashed;
  }
}

}  // namespace

void GtkShell::watch_web_process(GtkShellWindow& record, WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), &record);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated),
                   &record);
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<GtkShellWindow*>(data)->committed_url = uri ? uri : "";
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  w->shell->report_web_process_terminated(
      WebProcessTermination{w->label, end_of(reason), w->committed_url});
}

Result<void> GtkShell::reload_impl(std::string_view label) {
  GtkShellWindow* w = find(label);
  if (w->engine_refused) return fail(ErrorKind::platform, "the web engine's sandbox is not set up");
  // The view starts a new web process for the reload when its old one has ended.
  webkit_web_view_reload(w->view);
  return {};
}

}  // namespace vantro::shell
