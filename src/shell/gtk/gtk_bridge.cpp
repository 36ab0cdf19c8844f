// The page bridge's transports on WebKitGTK: the "ipc" script message channel of each web view,
// registered in the bridge's own script world only, so that no script of a page or of its frames
// can post to it; and the "ipc" URI scheme of the web context, the transport's fallback, which
// any document can reach and which is judged by the Origin the engine writes. Both hand the core
// plain strings and answer what the core decides.
#include <gio/gio.h>

#include <cctype>
#include <memory>
#include <string>
#include <utility>

#include "common/diagnostics.hpp"
#include "shell/gtk/gtk_compat.hpp"
#include "shell/gtk/gtk_shell.hpp"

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

std::string read_all(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  char buffer[16384];
  for (;;) {
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  return body;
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

// A message's reply in flight. Unanswered when it goes (a dropped call, or the loop ended), the
// engine replies undefined, which the transport never hands on: the page's promise stays
// unsettled.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_) {
      report_silent_failure("page bridge",
                            "a call's answer was not delivered: the program ended first");
    }
    webkit_script_message_reply_unref(reply_);
  }

  void finish(const std::string& text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    answered_ = true;
  }
  // A call the core dropped on purpose (it has said why).
  void drop() { answered_ = true; }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
  bool answered_ = false;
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

void GtkShell::init_bridge_channel(GtkShellWindow& record, WebKitUserContentManager* content) {
  std::string signal = "script-message-with-reply-received::" + std::string(bridge_channel());
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShell::on_bridge_message), &record);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(bridge_channel()).c_str(), kBridgeWorld);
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
  call.body = read_all(body.get());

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

gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  GtkShell* shell = w->shell;
  if (!value || !jsc_value_is_string(value)) {
    report_silent_failure("page bridge", "dropped a message that is not a text");
    return TRUE;  // the engine replies undefined: the transport hands nothing on
  }
  char* text = jsc_value_to_string(value);
  BridgeRequest call;
  call.transport = BridgeTransport::message;
  call.window_label = w->label;
  call.webview_label = w->label;
  call.body = text ? text : "";
  g_free(text);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  // Handled here, on the UI thread, without a pass through the UI queue: the signal comes from
  // the main loop's dispatch of the web process's message, not from inside a call of ours into
  // the engine, and the round trip is the page's hot path. Messages keep their arrival order
  // among themselves; only the top-level document's transport can send them.
  shell->handle_bridge_request(std::move(call), [shell, pending](BridgeResponse answer) {
    if (answer.reply.empty()) {
      pending->drop();
      return;
    }
    shell->run_on_ui([pending, text = std::move(answer.reply)] { pending->finish(text); });
  });
  return TRUE;
}

}  // namespace vantro::shell
