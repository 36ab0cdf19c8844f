// The web side: the shell's web context with the local origin's scheme, each window's web view
// with its init scripts, the navigation hook, new-window requests, scripts and the extra CA.
#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <utility>

#include "shell/gtk/context_menu_filter.hpp"
#include "shell/gtk/gtk_compat.hpp"
#include "shell/gtk/gtk_load_error.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/web_permissions.hpp"
#include "shell/initiator.hpp"

namespace vantro::shell {
namespace {

std::string user_dir(const char* base, const std::string& app_id) {
  gchar* path =
      g_build_filename(base, app_id.empty() ? "vantro" : app_id.c_str(), "webkit", nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

// The Referer the engine wrote for the document that asked (see shell/initiator.hpp).
std::string referrer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return value ? value : "";
}

}  // namespace

Result<void> GtkShell::init_web_context() {
  std::string data = user_dir(g_get_user_data_dir(), options().app_id);
  std::string cache = user_dir(g_get_user_cache_dir(), options().app_id);
  GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr)));
  context_.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));
  if (!context_) return fail(ErrorKind::platform, "cannot create the web context");
  // Before any view exists: the engine fixes the sandbox when it starts its first process.
  WebSandbox::enable(context_.get());

  // The local origin: its own scheme, so it is an origin of its own, distinct from every
  // network origin. Secure so it is a secure context like the https service; CORS-enabled so
  // the page can use fetch against it.
  std::string scheme(local_scheme());
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                         &GtkShell::on_local_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  init_page_bridge(context_.get());
  init_downloads(context_.get());

  if (!options().extra_ca_pem.empty()) {
    GErrorHolder error;
    extra_ca_.reset(
        g_tls_certificate_new_from_pem(options().extra_ca_pem.c_str(), -1, error.out()));
    if (!extra_ca_) return std::unexpected(error.to_error(ErrorKind::parse, "extra CA"));
  }
  return {};
}

Result<WebKitWebView*> GtkShell::create_web_view(GtkShellWindow& record,
                                                 const WindowOptions& options) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const std::string& source : options.init_scripts) {
    // Top-level document only, before any of the page's own scripts.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", content.get(), nullptr));
  if (!view) return fail(ErrorKind::platform, "cannot create the web view");
  refuse_page_powers(view);
  init_bridge_view(record, view);
  filter_context_menus_of(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), &record);
  g_signal_connect(view, "create", G_CALLBACK(&GtkShell::on_create), &record);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&GtkShell::on_tls_error),
                   &record);
  // Runs only when the handler above let the refusal stand; load-failed follows it.
  g_signal_connect_after(view, "load-failed-with-tls-errors", G_CALLBACK(&GtkShell::on_tls_refused),
                         &record);
  g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), &record);
  watch_web_process(record, view);
  return view;
}

void GtkShell::start_web_view(GtkShellWindow& record, const url::Url& url) {
  // The check ran while the shell came up; this is the last moment before a web process starts.
  if (const auto& problem = sandbox_->problem()) {
    record.engine_refused = true;
    show_sandbox_failure(record.box, options().app_name, *problem);
    return;
  }
  gtk_widget_show(GTK_WIDGET(record.view));
  record.first_load = url.href();
  std::string label = record.label;
  dispatch([this, label] {
    GtkShellWindow* w = find(label);
    if (!w || !w->first_load) return;
    const std::string uri = *std::exchange(w->first_load, std::nullopt);
    webkit_web_view_load_uri(w->view, uri.c_str());
  });
}

Result<void> GtkShell::navigate_impl(std::string_view label, const url::Url& url) {
  GtkShellWindow* w = find(label);
  if (w->engine_refused) return fail(ErrorKind::platform, "the web engine's sandbox is not set up");
  if (w->first_load) {
    w->first_load = url.href();
    return {};
  }
  webkit_web_view_load_uri(w->view, url.href().c_str());
  return {};
}

Result<void> GtkShell::eval_impl(std::string_view label, std::string_view script) {
  GtkShellWindow* w = find(label);
  if (w->engine_refused) return fail(ErrorKind::platform, "the web engine's sandbox is not set up");
  gtk_compat::evaluate_script(w->view, script);
  return {};
}

// ---- navigation -------------------------------------------------------------------------------

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Top level and frames alike; decided here, synchronously, before the engine proceeds.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      // The engine does not say which frame navigates; a request from a document of another
      // origin than the top-level page's counts as a frame's, so it never opens the browser.
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      const char* top = webkit_web_view_get_uri(w->view);
      const bool main_frame = referrer_is_top_level(referrer_of(request), top ? top : "");
      if (w->shell->decide_navigation(w->label, uri ? uri : "", main_frame,
                                      webkit_navigation_action_is_user_gesture(action),
                                      webkit_navigation_action_is_redirect(action))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A link or form aimed at a new window (a frame's target="_blank"). The hook still sees
      // it, so a page it sends to the browser goes there, but no second window ever opens.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      const char* top = webkit_web_view_get_uri(w->view);
      w->shell->decide_navigation(w->label, uri ? uri : "",
                                  referrer_is_top_level(referrer_of(request), top ? top : ""),
                                  webkit_navigation_action_is_user_gesture(action));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A frame's response the engine will turn into a download: the download, when it starts,
      // is a frame's.
      w->shell->note_frame_response(*w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
      break;
  }
  return FALSE;  // responses keep the engine's default handling
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // window.open from a page without the page script (an embedded frame): the same rule as a
  // new-window link. Returning no view makes the engine open nothing.
  auto* w = static_cast<GtkShellWindow*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const char* top = webkit_web_view_get_uri(w->view);
  if (uri && *uri) {
    w->shell->decide_navigation(w->label, uri,
                                referrer_is_top_level(referrer_of(request), top ? top : ""),
                                webkit_navigation_action_is_user_gesture(action));
  }
  return nullptr;
}

// ---- the extra CA (demo and test builds) ------------------------------------------------------

gboolean GtkShell::on_tls_error(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  GtkShell* shell = w->shell;
  if (!shell->extra_ca_ || !failing_uri || !certificate) return FALSE;
  auto parsed = url::Url::parse(failing_uri);
  if (!parsed || parsed->scheme() != "https" || parsed->hostname().empty()) return FALSE;
  std::string host = parsed->hostname();
  const auto& trusted = shell->options().extra_ca_hosts;
  if (std::find(trusted.begin(), trusted.end(), host) == trusted.end()) return FALSE;
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Only a certificate that the extra CA issued for exactly this host, with no other fault
  // (expiry, name mismatch, revocation), is let through; everything else keeps the engine's
  // error page.
  GObjectPtr<GSocketConnectable> identity(
      g_network_address_new(host.c_str(), parsed->port_number().value_or(443)));
  if (gtk_compat::verify_against(certificate, identity.get(), shell->extra_ca_.get()) != 0) {
    return FALSE;
  }
  gtk_compat::allow_certificate_for_host(shell->context_.get(), certificate, host.c_str());
  // Reload outside the engine's signal emission.
  std::string label = w->label;
  std::string retry(failing_uri);
  shell->dispatch([shell, label, retry] {
    if (GtkShellWindow* again = shell->find(label)) {
      webkit_web_view_load_uri(again->view, retry.c_str());
    }
  });
  return TRUE;
}

// ---- failed loads -----------------------------------------------------------------------------

gboolean GtkShell::on_tls_refused(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                  gpointer data) {
  static_cast<GtkShellWindow*>(data)->tls_refused = true;
  return FALSE;
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                  GError* error, gpointer data) {
  // load-failed is the web view's own (top-level) load; frames do not raise it.
  auto* w = static_cast<GtkShellWindow*>(data);
  LoadErrorClass what = classify_load_error(error ? error->domain : 0, error ? error->code : 0);
  if (std::exchange(w->tls_refused, false)) {
    what = {LoadErrorKind::certificate, "certificate not trusted"};
  }
  LoadFailure failure{w->label, what.kind, true, failing_uri ? failing_uri : "", what.reason};
  // TRUE keeps the engine's error page out: the program shows its own.
  return w->shell->report_load_failure(failure) ? TRUE : FALSE;
}

std::string GtkShell::current_url_impl(std::string_view label) const {
  const char* uri = webkit_web_view_get_uri(find(label)->view);
  return uri ? uri : "";
}

// ---- the local origin -------------------------------------------------------------------------

void GtkShell::on_local_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->answer_local(request);
}

void GtkShell::answer_local(WebKitURISchemeRequest* request) {
  // Answered at once: a scheme request is always finished, never left pending.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto parsed = url::Url::parse(uri ? uri : "");
  if (!parsed || parsed->hostname() != "localhost") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the local origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  LocalResponse local = serve_local(parsed->pathname());
  gsize size = local.body.size();
  GBytes* bytes = g_bytes_new(local.body.data(), size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(local.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), local.mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace vantro::shell
