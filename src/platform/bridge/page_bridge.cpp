#include "platform/bridge/page_bridge.hpp"

#include <charconv>
#include <utility>

#include "common/diagnostics.hpp"
#include "platform/bridge/scripts.hpp"
#include "url/chars.hpp"

namespace vantro::platform::bridge {
namespace {

using nlohmann::json;

// A fault of the transport itself: answered as a failure when the caller can be answered.
struct Fault {
  std::optional<std::uint32_t> failure_id;  // message transport only
  std::string text;
};

std::optional<std::uint32_t> parse_id(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> id_member(const json& message, const char* name) {
  auto it = message.find(name);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  std::uint64_t value = it->get<std::uint64_t>();
  if (value > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

const std::string* header(const shell::BridgeRequest& request, std::string_view name) {
  auto it = request.headers.find(std::string(name));
  return it == request.headers.end() ? nullptr : &it->second;
}

std::expected<std::uint32_t, Fault> id_header(const shell::BridgeRequest& request,
                                              std::string_view name, std::string_view shown) {
  const std::string* value = header(request, name);
  if (!value) return std::unexpected(Fault{{}, "missing header " + std::string(shown)});
  auto id = parse_id(*value);
  if (!id) return std::unexpected(Fault{{}, "malformed header " + std::string(shown)});
  return *id;
}

bool is_json_type(std::string_view content_type) {
  // "application/json", with or without parameters.
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && essence.back() == ' ') essence.remove_suffix(1);
  return essence == "application/json";
}

std::expected<Call, Fault> read_request(const shell::BridgeRequest& request) {
  Call call;
  call.window_label = request.window_label;
  call.webview_label = request.webview_label;

  auto target = url::Url::parse(request.url);
  if (!target || target->scheme() != shell::Shell::bridge_scheme() ||
      target->hostname() != "localhost" || target->pathname().size() < 2) {
    return std::unexpected(Fault{{}, "the request is not for ipc://localhost/<command>"});
  }
  url::detail::append_percent_decoded(call.command, std::string_view(target->pathname()).substr(1));

  auto success = id_header(request, kSuccessIdHeader, "Vantro-Callback");
  if (!success) return std::unexpected(success.error());
  auto failure = id_header(request, kFailureIdHeader, "Vantro-Error");
  if (!failure) return std::unexpected(failure.error());
  call.success_id = *success;
  call.failure_id = *failure;

  if (request.caller.empty()) return std::unexpected(Fault{{}, "missing header Origin"});
  auto context = page_context_of(request.caller);
  if (!context) return std::unexpected(Fault{{}, "the Origin header is not a URL"});
  call.context = std::move(*context);

  // A missing key is read as an empty one, which never matches: the call is dropped, not
  // answered.
  if (const std::string* key = header(request, kKeyHeader)) call.key = *key;

  if (is_json_type(request.content_type)) {
    call.args.json = json::parse(request.body, nullptr, false);
    if (call.args.json.is_discarded()) {
      return std::unexpected(Fault{{}, "the request body is not JSON"});
    }
  } else {
    call.args.raw = request.body;
  }
  return call;
}

// A message from the bridge's world: {"origin": <the calling document's origin>, "key": <the
// key>, "call": <the page's call, as the text it sent>}. The call: {"cmd", "callback", "error",
// "payload", "raw" (the payload is an array of byte values), "headers"}.
std::expected<Call, Fault> read_message(const shell::BridgeRequest& request) {
  // Without both ids there is no one to answer: those faults are dropped and reported.
  json message = json::parse(request.body, nullptr, false);
  if (!message.is_object()) return std::unexpected(Fault{{}, "the message is not JSON"});
  auto text = message.find("call");
  if (text == message.end() || !text->is_string()) {
    return std::unexpected(Fault{{}, "the message holds no call"});
  }
  json call_json = json::parse(text->get_ref<const std::string&>(), nullptr, false);
  if (!call_json.is_object()) return std::unexpected(Fault{{}, "the call is not a JSON object"});
  auto success = id_member(call_json, "callback");
  auto failure = id_member(call_json, "error");
  if (!success || !failure) return std::unexpected(Fault{{}, "the call has no callback ids"});

  Call call;
  call.window_label = request.window_label;
  call.webview_label = request.webview_label;
  call.success_id = *success;
  call.failure_id = *failure;
  auto command = call_json.find("cmd");
  if (command == call_json.end() || !command->is_string() ||
      command->get_ref<const std::string&>().empty()) {
    return std::unexpected(Fault{*failure, "the message has no command"});
  }
  call.command = command->get<std::string>();
  auto origin = message.find("origin");
  auto context = origin != message.end() && origin->is_string()
                     ? page_context_of(origin->get_ref<const std::string&>())
                     : std::nullopt;
  if (!context) return std::unexpected(Fault{*failure, "the caller's origin is not a URL"});
  call.context = std::move(*context);
  if (auto key = message.find("key"); key != message.end() && key->is_string()) {
    call.key = key->get<std::string>();
  }
  auto payload = call_json.find("payload");
  if (auto raw = call_json.find("raw");
      raw != call_json.end() && raw->is_boolean() && raw->get<bool>()) {
    std::string bytes;
    if (payload == call_json.end() || !payload->is_array()) {
      return std::unexpected(Fault{*failure, "the raw payload is not bytes"});
    }
    for (const json& b : *payload) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return std::unexpected(Fault{*failure, "the raw payload is not bytes"});
      }
      bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    call.args.raw = std::move(bytes);
  } else if (payload != call_json.end()) {
    call.args.json = std::move(*payload);
  } else {
    call.args.json = json::object();
  }
  return call;
}

std::string dump(const json& value) {
  // ASCII only, and ill-formed text replaced: the result goes into a script and a body.
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

shell::BridgeResponse request_answer(const Answer& answer) {
  shell::BridgeResponse response;
  if (answer.ok) {
    response.outcome = shell::BridgeOutcome::ok;
    response.body = dump(answer.value);
    response.content_type = "application/json";
  } else {
    response.outcome = shell::BridgeOutcome::error;
    response.body = answer.value.is_string() ? answer.value.get<std::string>() : dump(answer.value);
    response.content_type = "text/plain";
  }
  return response;
}

// [id, value]: the page's world runs the callback `id` with the value.
shell::BridgeResponse message_answer(std::uint32_t id, const Answer& answer) {
  shell::BridgeResponse response;
  response.outcome = answer.ok ? shell::BridgeOutcome::ok : shell::BridgeOutcome::error;
  response.reply = "[" + std::to_string(id) + "," + dump(answer.value) + "]";
  return response;
}

shell::BridgeResponse dropped() {
  shell::BridgeResponse response;
  response.outcome = shell::BridgeOutcome::dropped;
  return response;
}

}  // namespace

void report_to_stderr(std::string_view why) {
  report_silent_failure("page bridge", why);
}

std::optional<config::PageContext> page_context_of(std::string_view caller) {
  auto parsed = url::Url::parse(caller);
  if (!parsed) return std::nullopt;
  // The local origin is the shell's own scheme on the host "localhost", without a port.
  if (parsed->scheme() == shell::Shell::local_scheme() && parsed->hostname() == "localhost" &&
      !parsed->port_number()) {
    return config::PageContext::local_page();
  }
  return config::PageContext::remote(std::move(*parsed));
}

PageBridge::PageBridge(InvokeKey key, const config::PermissionTable& permissions,
                       CommandRegistry commands, BridgeReporter report)
    : key_(std::move(key)),
      permissions_(&permissions),
      commands_(std::move(commands)),
      report_(std::move(report)) {}

std::optional<Answer> PageBridge::check_and_run(const Call& call) const {
  if (!key_.matches(call.key)) {
    if (report_) report_("dropped a call with a wrong or missing invoke key");
    return std::nullopt;
  }
  const std::string not_allowed = "Command " + call.command + " not allowed by ACL";
  if (!permissions_->allows(call.command, call.window_label, call.webview_label, call.context)) {
    return Answer{false, not_allowed};
  }
  const CommandHandler* command = commands_.find(call.command);
  // Granted but not registered: refused the same way, so a grant alone never reaches code.
  if (!command) return Answer{false, not_allowed};
  CommandOutcome outcome = (*command)(call.args);
  if (!outcome) return Answer{false, std::move(outcome.error())};
  return Answer{true, std::move(*outcome)};
}

shell::BridgeResponse PageBridge::handle(const shell::BridgeRequest& request) const {
  if (request.transport == shell::BridgeTransport::request) {
    auto call = read_request(request);
    if (!call) return request_answer(Answer{false, call.error().text});
    auto answer = check_and_run(*call);
    return answer ? request_answer(*answer) : dropped();
  }
  auto call = read_message(request);
  if (!call) {
    if (!call.error().failure_id) {
      if (report_) report_("dropped a message that is not a call: " + call.error().text);
      return dropped();
    }
    return message_answer(*call.error().failure_id, Answer{false, call.error().text});
  }
  auto answer = check_and_run(*call);
  if (!answer) return dropped();
  return message_answer(answer->ok ? call->success_id : call->failure_id, *answer);
}

shell::BridgeScriptSet PageBridge::scripts(std::string_view window_label) const {
  return bridge_scripts(key_, window_label, window_label);
}

}  // namespace vantro::platform::bridge
