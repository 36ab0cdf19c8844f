// The floor of the page-bridge benchmark: a bare WebKitGTK program with one window whose page
// makes sequential awaited calls, answered with a JSON null as directly as the engine allows. It
// prints "calls=N seconds=S" and exits. Transports (--transport):
//   request        fetch POSTs to ipc://localhost/set_tray_title, answered on the program's own
//                  "ipc" scheme (secure, CORS-enabled): the benchmark's floor
//   request-queued the same, answered from an idle source of the main loop (one UI-queue hop)
//   message        postMessage on a reply-capable "ipc" channel of the page's world
//   relay          the page's world hands a text to a script world of the program's own over a
//                  DOM event; that world posts it on its channel and hands the reply back the
//                  same way (the program's transport, without the program)
//   relay-queued   the same, answered from an idle source
//   extension      a native function that a web-process extension (bench/bare-extension, the
//                  start-up benchmark's) defines in the page world sends a user message to the
//                  web view, whose reply resolves the call (the program's transport, without
//                  the program)
//   extension-queued  the same, answered from an idle source
//
//   bridge_bare [--calls N] [--transport T] [--origin https://localhost:8443] [--verbose]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct State {
  int calls = 10000;
  bool verbose = false;
  bool queued = false;
  int seen = 0;
  int status = 1;
};

void finish_request(WebKitURISchemeRequest* request, const char* origin);

struct Queued {
  WebKitURISchemeRequest* request;
  std::string origin;
};

gboolean answer_queued(gpointer data) {
  auto* q = static_cast<Queued*>(data);
  finish_request(q->request, q->origin.empty() ? nullptr : q->origin.c_str());
  g_object_unref(q->request);
  delete q;
  return G_SOURCE_REMOVE;
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The body, as the real program reads it.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  char buffer[4096];
  gsize got = 0;
  if (body) {
    g_input_stream_read_all(body, buffer, sizeof buffer - 1, &got, nullptr, nullptr);
    g_object_unref(body);
  }
  buffer[got] = 0;
  if (state->verbose && state->seen++ < 5) {
    std::fprintf(stderr, "%s %s origin=%s body=%s\n", method ? method : "?",
                 webkit_uri_scheme_request_get_uri(request), origin ? origin : "(none)", buffer);
  }
  if (state->queued) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT, answer_queued,
        new Queued{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), origin ? origin : ""},
        nullptr);
    return;
  }
  finish_request(request, origin);
}

void finish_request(WebKitURISchemeRequest* request, const char* origin) {
  static const char kNull[] = "null";
  GInputStream* stream = g_memory_input_stream_new_from_data(kNull, 4, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 4);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Access-Control-Allow-Origin", origin ? origin : "*");
  soup_message_headers_append(out, "Access-Control-Expose-Headers", "Vantro-Status");
  soup_message_headers_append(out, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(out, "Vantro-Status", "ok");
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean reply_now(gpointer data) {
  auto* r = static_cast<Reply*>(data);
  JSCValue* value = jsc_value_new_string(r->context, "[1,null]");
  webkit_script_message_reply_return_value(r->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(r->reply);
  g_object_unref(r->context);
  delete r;
  return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* state = static_cast<State*>(data);
  char* text = jsc_value_to_string(value);  // read, as the program reads it
  if (state->verbose && state->seen++ < 5) std::fprintf(stderr, "message %s\n", text);
  g_free(text);
  auto* r = new Reply{webkit_script_message_reply_ref(reply),
                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  if (state->queued) {
    g_idle_add_full(G_PRIORITY_DEFAULT, reply_now, r, nullptr);
  } else {
    reply_now(r);
  }
  return TRUE;
}

gboolean reply_user_message(gpointer data) {
  auto* message = static_cast<WebKitUserMessage*>(data);
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new("bare.call", g_variant_new_string("null")));
  g_object_unref(message);
  return G_SOURCE_REMOVE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), "bare.call") != 0) return FALSE;
  GVariant* body = webkit_user_message_get_parameters(message);  // read, as the program reads it
  if (state->verbose && state->seen++ < 5 && body) {
    std::fprintf(stderr, "user message %s\n", g_variant_get_string(body, nullptr));
  }
  g_object_ref(message);
  if (state->queued) {
    g_idle_add_full(G_PRIORITY_DEFAULT, reply_user_message, message, nullptr);
  } else {
    reply_user_message(message);
  }
  return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::printf("%s\n", text);
  std::fflush(stdout);
  state->status = std::strncmp(text, "calls=", 6) == 0 ? 0 : 1;
  g_free(text);
  gtk_main_quit();
}

// The page: %s is the expression that makes one call with the argument i and resolves when it
// is answered; %d the number of calls.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(async function () {
  const calls = %d;
  const post = %s;
  try {
    await post(-1);
    const start = performance.now();
    for (let i = 0; i < calls; i++) await post(i);
    const seconds = (performance.now() - start) / 1000;
    window.webkit.messageHandlers.done.postMessage('calls=' + calls + ' seconds=' + seconds);
  } catch (e) {
    window.webkit.messageHandlers.done.postMessage('failed: ' + e);
  }
})();
</script></body></html>)HTML";

constexpr const char* kRequestCall = R"JS((i) => fetch('ipc://localhost/set_tray_title', {
    method: 'POST', body: JSON.stringify({title: '$' + i}),
    headers: {'Content-Type': 'application/json', 'Vantro-Callback': '1', 'Vantro-Error': '2',
              'Vantro-Invoke-Key': '00000000000000000000'}}).then(async (r) => {
      const status = r.headers.get('Vantro-Status');
      const value = await r.json();
      if (status !== 'ok' || value !== null) throw new Error('bad answer');
    }))JS";

constexpr const char* kMessageCall = R"JS((i) => window.webkit.messageHandlers.ipc.postMessage(
    JSON.stringify({cmd: 'set_tray_title', callback: 1, error: 2, payload: {title: '$' + i}}))
    .then((text) => { if (JSON.parse(text)[1] !== null) throw new Error('bad answer'); }))JS";

// The page's side of the relay: one pending call at a time, as the benchmark makes them.
constexpr const char* kRelayCall = R"JS(((pending) => {
    document.addEventListener('bench:answer', (e) => pending(e.detail));
    return (i) => new Promise((resolve, reject) => {
      pending = (text) => JSON.parse(text)[1] === null ? resolve() : reject(new Error('bad answer'));
      const text = JSON.stringify({cmd: 'set_tray_title', callback: 1, error: 2, payload: {title: '$' + i}});
      if (document.dispatchEvent(new CustomEvent('bench:call', {detail: text, cancelable: true})))
        reject(new Error('no relay'));
    });
  })(null))JS";

constexpr const char* kExtensionCall = R"JS((i) => bareCall(
    JSON.stringify({cmd: 'set_tray_title', payload: {title: '$' + i}}))
    .then((value) => { if (value !== null) throw new Error('bad answer'); }))JS";

// The relay's own world.
constexpr const char* kRelayWorld = R"JS(
document.addEventListener('bench:call', (e) => {
  const text = e.detail;
  if (typeof text !== 'string') return;
  e.preventDefault();
  window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({origin: location.origin,
      key: '00000000000000000000', call: text})).then((reply) => {
    document.dispatchEvent(new CustomEvent('bench:answer', {detail: reply}));
  });
});
)JS";

}  // namespace

int main(int argc, char** argv) {
  State state;
  std::string origin = "https://localhost:8443";
  std::string transport = "request";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      state.calls = std::atoi(argv[++i]);
    } else if (arg == "--origin" && i + 1 < argc) {
      origin = argv[++i];
    } else if (arg == "--transport" && i + 1 < argc) {
      transport = argv[++i];
    } else if (arg == "--verbose") {
      state.verbose = true;
    } else {
      std::fprintf(stderr,
                   "usage: bridge_bare [--calls N] [--transport request|request-queued|message|"
                   "relay|relay-queued|extension|extension-queued] [--origin URL] [--verbose]\n");
      return 2;
    }
  }
  state.queued = transport.ends_with("-queued");
  const std::string kind = transport.substr(0, transport.find('-'));
  const char* call = kind == "request"   ? kRequestCall
                     : kind == "message" ? kMessageCall
                     : kind == "relay"   ? kRelayCall
                     : kind == "extension" ? kExtensionCall
                                           : nullptr;
  if (!call) {
    std::fprintf(stderr, "bridge_bare: unknown transport %s\n", transport.c_str());
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bridge_bare: no display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  if (kind == "extension") {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    gchar* dir = exe ? g_path_get_dirname(exe) : g_strdup(".");
    gchar* folder = g_build_filename(dir, "bare-extension", nullptr);
    webkit_web_context_set_web_extensions_directory(context, folder);
    g_free(folder);
    g_free(dir);
    g_free(exe);
  }
  webkit_web_context_register_uri_scheme(context, "ipc", answer, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), &state);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   &state);
  if (kind == "relay") {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc",
                                                                           "bench-relay");
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kRelayWorld, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "bench-relay", nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  } else if (kind == "message") {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &state);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  char* page = g_strdup_printf(kPage, state.calls, call);
  webkit_web_view_load_html(view, page, (origin + "/bench").c_str());
  g_free(page);
  gtk_main();
  return state.status;
}
