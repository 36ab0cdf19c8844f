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
 * With --call TRANSPORT the page hands the program its net-worth figure ("#net-worth") once
 * loaded and on every change, as the program's page does through the page bridge, but in the
 * barest form the engine offers, each answered with a JSON null: the idle benchmark's floors of
 * one call.
 *   channel  postMessage on a reply-capable "ipc" message channel of the page's world
 *   request  a fetch POST to ipc://localhost/set_tray_title, the program's own scheme
 *   relay    a DOM event to a script world of the program's own, which posts on its channel
 *            and hands the reply back the same way (the program's former transport, without
 *            the rest)
 *   extension  a native function that a web-process extension of the program's own
 *            (bare-extension/ beside this program) defines in the page world, which sends a
 *            user message to the web view and resolves with its reply (the program's
 *            transport, without the rest)
 *
 *   bare_webview [--sandbox] [--call TRANSPORT] URL WIDTH HEIGHT [CA-FILE]
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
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

/* The figure's text on load and on every change, through send(text). */
#define WATCH_FIGURE(send)                                                                    \
  "(function () {"                                                                            \
  "  var figure = document.getElementById('net-worth');"                                     \
  "  if (!figure) return;"                                                                    \
  "  function send(text) {" send "}"                                                          \
  "  send(figure.textContent);"                                                               \
  "  new MutationObserver(function () { send(figure.textContent); })"                        \
  "      .observe(figure, {childList: true, characterData: true, subtree: true});"           \
  "})();"

static const char kChannelPage[] = WATCH_FIGURE(
    "window.webkit.messageHandlers.ipc.postMessage("
    "    JSON.stringify({cmd: 'set_tray_title', payload: {title: text}}));");
static const char kRequestPage[] = WATCH_FIGURE(
    "fetch('ipc://localhost/set_tray_title', {method: 'POST', body: JSON.stringify({title: text}),"
    "    headers: {'Content-Type': 'application/json'}}).then(function (r) { return r.text(); });");
static const char kRelayPage[] = WATCH_FIGURE(
    "document.dispatchEvent(new CustomEvent('bare:call', {cancelable: true,"
    "    detail: JSON.stringify({cmd: 'set_tray_title', payload: {title: text}})}));");
static const char kExtensionPage[] = WATCH_FIGURE(
    "bareCall(JSON.stringify({cmd: 'set_tray_title', payload: {title: text}}));");
static const char kRelayWorld[] =
    "document.addEventListener('bare:call', function (event) {"
    "  var text = event.detail;"
    "  event.preventDefault();"
    "  window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({origin: location.origin,"
    "      call: text})).then(function (reply) {"
    "    document.dispatchEvent(new CustomEvent('bare:answer', {detail: JSON.stringify(reply)}));"
    "  });"
    "});";
static const char kRelayAnswer[] =
    "document.addEventListener('bare:answer', function (event) { JSON.parse(event.detail); });";

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer unused) {
  (void)manager;
  (void)unused;
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                gpointer unused) {
  (void)view;
  (void)unused;
  if (g_strcmp0(webkit_user_message_get_name(message), "bare.call") != 0) return FALSE;
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new("bare.call", g_variant_new_string("null")));
  return TRUE;
}

static void on_request(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  static const char kNull[] = "null";
  GInputStream* body = g_memory_input_stream_new_from_data(kNull, 4, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, 4);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : NULL;
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Access-Control-Allow-Origin", origin ? origin : "*");
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

static void add_script(WebKitUserContentManager* manager, const char* source, const char* world,
                       WebKitUserScriptInjectionTime when) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when,
                                               world, NULL, NULL)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, NULL, NULL);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

static void set_up_calls(const char* transport, WebKitWebContext* context,
                             WebKitUserContentManager* manager) {
  if (!transport) return;
  const WebKitUserScriptInjectionTime end = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
  if (strcmp(transport, "extension") == 0) {
    gchar* exe = g_file_read_link("/proc/self/exe", NULL);
    gchar* dir = exe ? g_path_get_dirname(exe) : g_strdup(".");
    gchar* folder = g_build_filename(dir, "bare-extension", NULL);
    webkit_web_context_set_web_extensions_directory(context, folder);
    g_free(folder);
    g_free(dir);
    g_free(exe);
    add_script(manager, kExtensionPage, NULL, end);
    return;
  }
  if (strcmp(transport, "request") == 0) {
    webkit_web_context_register_uri_scheme(context, "ipc", on_request, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    add_script(manager, kRequestPage, NULL, end);
    return;
  }
  const char* world = strcmp(transport, "relay") == 0 ? "bare-relay" : NULL;
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", world);
  g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   NULL);
  if (world) {
    add_script(manager, kRelayWorld, world, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    add_script(manager, kRelayAnswer, NULL, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    add_script(manager, kRelayPage, NULL, end);
  } else {
    add_script(manager, kChannelPage, NULL, end);
  }
}

int main(int argc, char** argv) {
  gboolean sandbox = FALSE;
  const char* transport = NULL;
  /* Options are taken off the front, argv[0] moving up to stay in front of what is left. */
  for (;;) {
    int taken = 0;
    if (argc > 1 && g_strcmp0(argv[1], "--sandbox") == 0) {
      sandbox = TRUE;
      taken = 1;
    } else if (argc > 2 && g_strcmp0(argv[1], "--call") == 0) {
      transport = argv[2];
      taken = 2;
    }
    if (!taken) break;
    argv[taken] = argv[0];
    argv += taken;
    argc -= taken;
  }
  if (argc < 4) {
    g_printerr("usage: %s [--sandbox] [--call channel|request|relay|extension] URL WIDTH HEIGHT "
               "[CA-FILE]\n",
               argv[0]);
    return 2;
  }
  if (transport && strcmp(transport, "channel") != 0 && strcmp(transport, "request") != 0 &&
      strcmp(transport, "relay") != 0 && strcmp(transport, "extension") != 0) {
    g_printerr("%s: no such transport: %s\n", argv[0], transport);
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
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  set_up_calls(transport, context, content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vantro");
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                 "user-content-manager", content, NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), NULL);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
