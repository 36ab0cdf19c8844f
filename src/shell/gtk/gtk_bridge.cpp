// The page bridge on WebKitGTK. The program's web-process extension (web_extension/) defines
// the page-side native bridge in every frame and sends each call to the frame's web view as a
// message; the view hands it to the core as plain strings and replies with the core's answer,
// natively, without any script value in this process. The invoke key goes to the extension in
// the engine's start-up data of each web process.
//
// The "ipc" URI scheme of the web context stays registered: no script of the program sends to
// it, but a document that posts a call there directly (a page trying the transport of old) is
// judged by the Origin the engine writes and, holding no key, is dropped with the diagnostic.
#include <gio/gio.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "common/diagnostics.hpp"
#include "shell/gtk/bridge_body.hpp"
#include "shell/gtk/gtk_compat.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/web_extension/bridge_wire.hpp"

namespace vantro::shell {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void collect_header(const char* name, const char* value, gpointer out) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(out);
  // A repeated header is joined as HTTP folds it.
  auto [it, fresh] = headers->try_emplace(lower(name), value);
  if (!fresh) it->second += std::string(", ") + value;
}

// The folder the engine loads the program's web-process extension from: beside the program.
std::string web_extensions_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (exe.parent_path() / "web-extensions").string();
}

// A scheme request in flight. It is always finished: with the core's answer, or with an error
// when the answer never comes (the loop ended first).
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(GObjectPtr<WebKitURISchemeRequest>::ref(request)) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (!request_) return;
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "not answered");
    webkit_uri_scheme_request_finish_error(request_.get(), error);
    g_error_free(error);
  }

  // The answer, allowed to be read by the calling origin, with its outcome in a header the page
  // may read. A dropped call is finished without an outcome, so the page never acts on it.
  void finish(const BridgeResponse& answer, const std::string& origin) {
    if (!request_) return;
    const std::string& body = answer.outcome == BridgeOutcome::dropped ? empty_ : answer.body;
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    allow_origin(headers, origin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // In the headers too: with headers of its own a response's content type is read from them.
    const char* type =
        answer.outcome == BridgeOutcome::dropped ? "text/plain" : answer.content_type.c_str();
    soup_message_headers_replace(headers, "Content-Type", type);
    switch (answer.outcome) {
      case BridgeOutcome::ok:
        soup_message_headers_append(headers, "Vantro-Status", "ok");
        break;
      case BridgeOutcome::error:
        soup_message_headers_append(headers, "Vantro-Status", "error");
        break;
      case BridgeOutcome::dropped:
        break;
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
    webkit_uri_scheme_response_set_status(
        response.get(), answer.outcome == BridgeOutcome::dropped ? 403 : 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    webkit_uri_scheme_request_finish_with_response(request_.get(), response.get());
    request_.reset();
  }

  // A request the program will not answer: the page's fetch fails.
  void fail(const std::string& why) {
    if (!request_) return;
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, why.c_str());
    webkit_uri_scheme_request_finish_error(request_.get(), error);
    g_error_free(error);
    request_.reset();
  }

  // A CORS preflight: the page may POST with its own headers.
  void finish_preflight(const std::string& origin, const char* requested_headers) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new());
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), 0));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    allow_origin(headers, origin);
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers",
                                requested_headers ? requested_headers : "*");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_status(response.get(), 204, nullptr);
    webkit_uri_scheme_request_finish_with_response(request_.get(), response.get());
    request_.reset();
  }

 private:
  static void allow_origin(SoupMessageHeaders* headers, const std::string& origin) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                origin.empty() ? "*" : origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Vantro-Status");
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
  const std::string empty_;
};

// A message's reply, always sent: with the core's answer, or as dropped when the answer never
// comes (the loop ended first), so the page's promise stays unsettled either way.
class PendingMessage {
 public:
  explicit PendingMessage(WebKitUserMessage* message)
      : message_(GObjectPtr<WebKitUserMessage>::ref(message)) {}
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;
  ~PendingMessage() {
    if (message_) send(wire::kDropped, "");
  }

  void finish(const BridgeResponse& answer) {
    switch (answer.outcome) {
      case BridgeOutcome::ok:
        return send(wire::kOk, answer.body);
      case BridgeOutcome::error:
        return send(wire::kError, answer.body);
      case BridgeOutcome::dropped:
        return send(wire::kDropped, "");
    }
  }

 private:
  void send(unsigned char outcome, const std::string& value) {
    if (!message_) return;
    GVariant* body = g_variant_new(wire::kAnswerType, outcome, value.c_str());
    webkit_user_message_send_reply(message_.get(), webkit_user_message_new(wire::kCall, body));
    message_.reset();
  }

  GObjectPtr<WebKitUserMessage> message_;
};

}  // namespace

void GtkShell::init_bridge_scheme(WebKitWebContext* context) {
  // Secure, so an https page may call it without mixed-content blocking; CORS-enabled, so
  // fetch may reach it from the service's origin and the answer's headers decide who reads it.
  std::string scheme(bridge_scheme());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkShell::on_bridge_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkShell::init_page_bridge(WebKitWebContext* context) {
  web_extensions_dir_ = web_extensions_directory();
  if (!web_extensions_dir_.empty()) {
    webkit_web_context_set_web_extensions_directory(context, web_extensions_dir_.c_str());
  }
  g_signal_connect(context, "initialize-web-extensions",
                   G_CALLBACK(&GtkShell::on_initialize_extensions), this);
  init_bridge_scheme(context);
}

void GtkShell::on_initialize_extensions(WebKitWebContext* context, gpointer self) {
  // Right before each web process starts: the key, and the label of every view's page.
  auto* shell = static_cast<GtkShell*>(self);
  GVariantBuilder labels;
  g_variant_builder_init(&labels, G_VARIANT_TYPE("a{ts}"));
  for (const auto& [label, w] : shell->windows_) {
    if (w->view) {
      g_variant_builder_add(&labels, "{ts}", webkit_web_view_get_page_id(w->view), label.c_str());
    }
  }
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sa{ts})", shell->bridge_key().c_str(), &labels));
}

void GtkShell::init_bridge_view(GtkShellWindow& record, WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(&GtkShell::on_bridge_message),
                   &record);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_bridge_load_changed), &record);
}

void GtkShell::on_bridge_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The extension announces itself when the page is made in its process, before any load: a
  // document committed without that has no page-side bridge, and the stand-in script refuses
  // every call it is asked to make.
  auto* w = static_cast<GtkShellWindow*>(data);
  GtkShell* shell = w->shell;
  if (event != WEBKIT_LOAD_COMMITTED || w->page_bridge_ready ||
      shell->page_bridge_missing_reported_) {
    return;
  }
  shell->page_bridge_missing_reported_ = true;
  report_silent_failure("page bridge",
                        "the web-process extension did not load from " +
                            (shell->web_extensions_dir_.empty() ? std::string("(no folder)")
                                                                : shell->web_extensions_dir_) +
                            ", so every call of the page is refused");
}

GtkShellWindow* GtkShell::find_by_view(WebKitWebView* view) const {
  for (const auto& [label, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

void GtkShell::on_bridge_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto pending = std::make_shared<PendingRequest>(request);
  GtkShellWindow* w = shell->find_by_view(webkit_uri_scheme_request_get_web_view(request));
  if (!w) return;  // not one of this shell's windows: finished with an error by `pending`

  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  BridgeRequest call;
  call.transport = BridgeTransport::request;
  call.window_label = w->label;
  call.webview_label = w->label;  // one web view per window, labelled as its window
  if (in) soup_message_headers_foreach(in, &collect_header, &call.headers);
  if (auto origin = call.headers.find("origin"); origin != call.headers.end()) {
    call.caller = origin->second;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    pending->finish_preflight(
        call.caller,
        in ? soup_message_headers_get_one(in, "Access-Control-Request-Headers") : nullptr);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  call.url = uri ? uri : "";
  if (auto type = call.headers.find("content-type"); type != call.headers.end()) {
    call.content_type = type->second;
  }
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  auto read = read_bridge_body(body.get());
  if (!read) {
    report_silent_failure("page bridge", read.error());
    pending->fail(read.error());
    return;
  }
  call.body = std::move(*read);

  // Handled from the UI queue, not inside the engine's callback; the fallback is off the hot
  // path. Requests keep their arrival order among themselves; a document uses one transport at
  // a time.
  shell->dispatch([shell, pending, call = std::move(call)]() mutable {
    std::string origin = call.caller;
    shell->handle_bridge_request(std::move(call), [shell, pending, origin](BridgeResponse answer) {
      shell->run_on_ui(
          [pending, origin, answer = std::move(answer)] { pending->finish(answer, origin); });
    });
  });
}

gboolean GtkShell::on_bridge_message(WebKitWebView*, WebKitUserMessage* message,
                                     gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  GtkShell* shell = w->shell;
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, wire::kReady) == 0) {
    w->page_bridge_ready = true;
    return TRUE;
  }
  if (g_strcmp0(name, wire::kCall) != 0) return FALSE;
  auto pending = std::make_shared<PendingMessage>(message);
  GVariant* body = webkit_user_message_get_parameters(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(wire::kCallType))) {
    report_silent_failure("page bridge", "dropped a message that is not a call");
    return TRUE;  // replied to as dropped
  }
  BridgeRequest call;
  call.transport = BridgeTransport::page;
  call.window_label = w->label;
  call.webview_label = w->label;  // one web view per window, labelled as its window
  const char* key = nullptr;
  const char* caller = nullptr;
  const char* command = nullptr;
  gboolean main_frame = FALSE;
  gboolean raw = FALSE;
  GVariant* args = nullptr;
  g_variant_get(body, "(&s&sb&sb@ay)", &key, &caller, &main_frame, &command, &raw, &args);
  gsize size = 0;
  const void* bytes = g_variant_get_fixed_array(args, &size, 1);
  call.key = key;
  call.caller = caller;
  call.main_frame = main_frame;
  call.command = command;
  call.raw = raw;
  call.body.assign(static_cast<const char*>(bytes), size);
  g_variant_unref(args);

  // Handled here, on the UI thread, without a pass through the UI queue: the signal comes from
  // the main loop's dispatch of the web process's message, not from inside a call of ours into
  // the engine, and the round trip is the page's hot path. Messages keep their arrival order.
  shell->handle_bridge_request(std::move(call), [shell, pending](BridgeResponse answer) {
    shell->run_on_ui([pending, answer = std::move(answer)] { pending->finish(answer); });
  });
  return TRUE;
}

}  // namespace vantro::shell
