// The floor of the page-bridge benchmark: a bare WebKitGTK program with one window whose page
// makes sequential awaited fetch POSTs to ipc://localhost/set_tray_title, which the program
// answers on its own "ipc" scheme (secure, CORS-enabled) with a JSON null, as directly as the
// engine allows. It prints "calls=N seconds=S" and exits.
//
//   bridge_bare [--calls N] [--origin https://localhost:8443] [--verbose]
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
  int seen = 0;
  int status = 1;
};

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

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
(async function () {
  const calls = %d;
  const post = (i) => fetch('ipc://localhost/set_tray_title', {
    method: 'POST', body: JSON.stringify({title: '$' + i}),
    headers: {'Content-Type': 'application/json', 'Vantro-Callback': '1', 'Vantro-Error': '2',
              'Vantro-Invoke-Key': '00000000000000000000'}}).then(async (r) => {
      const status = r.headers.get('Vantro-Status');
      const value = await r.json();
      if (status !== 'ok' || value !== null) throw new Error('bad answer');
    });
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

}  // namespace

int main(int argc, char** argv) {
  State state;
  std::string origin = "https://localhost:8443";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      state.calls = std::atoi(argv[++i]);
    } else if (arg == "--origin" && i + 1 < argc) {
      origin = argv[++i];
    } else if (arg == "--verbose") {
      state.verbose = true;
    } else {
      std::fprintf(stderr, "usage: bridge_bare [--calls N] [--origin URL] [--verbose]\n");
      return 2;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bridge_bare: no display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "ipc", answer, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), &state);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  char* page = g_strdup_printf(kPage, state.calls);
  webkit_web_view_load_html(view, page, (origin + "/bench").c_str());
  g_free(page);
  gtk_main();
  return state.status;
}
