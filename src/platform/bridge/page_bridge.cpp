/*
 * Turns each bridge request into one response. PageBridge::handle picks a reader by transport, and
 * both readers fill the same Call, so the checks after them do not depend on how the call came.
 * check_and_run then tests the key, the permission and the registry, in that order, before the
 * handler runs. A request that cannot be read is answered with its Fault text and does not reach
 * those checks. A wrong key gives no Answer at all, which becomes the dropped outcome.
 */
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
  // Reaches the page as the body of an error response.
  std::string text;
};

// Ten digits are enough for the largest 32-bit value, 4294967295. from_chars refuses 4294967296 as
// out of range, and the test of end refuses trailing text such as "12a". A sign or a leading space
// fails as well, and so does an id padded with zeros to more than ten digits.
std::optional<std::uint32_t> parse_id(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pointer leads into the request's own headers and must not outlive the request; null means
// the header is absent.
const std::string* header(const shell::BridgeRequest& request, std::string_view name) {
  auto it = request.headers.find(std::string(name));
  return it == request.headers.end() ? nullptr : &it->second;
}

// name is what the lookup uses, and shown is the spelling put into the fault text.
std::expected<std::uint32_t, Fault> id_header(const shell::BridgeRequest& request,
                                              std::string_view name, std::string_view shown) {
  const std::string* value = header(request, name);
  if (!value) return std::unexpected(Fault{"missing header " + std::string(shown)});
  auto id = parse_id(*value);
  if (!id) return std::unexpected(Fault{"malformed header " + std::string(shown)});
  return *id;
}

bool is_json_type(std::string_view content_type) {
  // "application/json", with or without parameters.
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  while (!essence.empty() && essence.back() == ' ') essence.remove_suffix(1);
  // The comparison is case-sensitive: read_request takes a body sent as "Application/JSON" as raw
  // bytes.
  return essence == "application/json";
}

std::expected<Call, Fault> read_request(const shell::BridgeRequest& request) {
  Call call;
  call.window_label = request.window_label;
  call.webview_label = request.webview_label;

  // The path keeps its leading slash, so "/" has size 1 and names no command, while
  // "/set_tray_title" does.
  auto target = url::Url::parse(request.url);
  if (!target || target->scheme() != shell::Shell::bridge_scheme() ||
      target->hostname() != "localhost" || target->pathname().size() < 2) {
    return std::unexpected(Fault{"the request is not for ipc://localhost/<command>"});
  }
  // Decoding comes after the URL is parsed, so "a%2Fb" gives the command "a/b". The permission
  // check and the registry lookup both use this decoded name.
  url::detail::append_percent_decoded(call.command, std::string_view(target->pathname()).substr(1));

  auto success = id_header(request, kSuccessIdHeader, "Vantro-Callback");
  if (!success) return std::unexpected(success.error());
  auto failure = id_header(request, kFailureIdHeader, "Vantro-Error");
  if (!failure) return std::unexpected(failure.error());
  call.success_id = *success;
  call.failure_id = *failure;

  if (request.caller.empty()) return std::unexpected(Fault{"missing header Origin"});
  auto context = page_context_of(request.caller);
  if (!context) return std::unexpected(Fault{"the Origin header is not a URL"});
  call.context = std::move(*context);

  // A missing key is read as an empty one, which never matches: the call is dropped, not
  // answered.
  if (const std::string* key = header(request, kKeyHeader)) call.key = *key;

  if (is_json_type(request.content_type)) {
    // With exceptions turned off, bad input gives a discarded value, which the next line tests. An
    // empty body is not JSON either and ends as the same fault.
    call.args.json = json::parse(request.body, nullptr, false);
    if (call.args.json.is_discarded()) {
      return std::unexpected(Fault{"the request body is not JSON"});
    }
  } else {
    // args.json stays null beside the raw bytes.
    call.args.raw = request.body;
  }
  return call;
}

// A call from the page-side native bridge: its frame's URL, the command and the arguments as
// JSON text or raw bytes, and the key it added. It always has someone to answer.
std::expected<Call, Fault> read_page_call(const shell::BridgeRequest& request) {
  Call call;
  call.window_label = request.window_label;
  call.webview_label = request.webview_label;
  call.key = request.key;
  // No callback ids are read on this path, and the command is used as given, without
  // percent-decoding.
  if (request.command.empty()) return std::unexpected(Fault{"the call has no command"});
  call.command = request.command;
  auto context = page_context_of(request.caller);
  if (!context) return std::unexpected(Fault{"the calling frame's address is not a URL"});
  call.context = std::move(*context);
  if (request.raw) {
    call.args.raw = request.body;
  } else {
    call.args.json = json::parse(request.body, nullptr, false);
    if (call.args.json.is_discarded()) {
      return std::unexpected(Fault{"the call's arguments are not JSON"});
    }
  }
  return call;
}

std::string dump(const json& value) {
  // ASCII only, and ill-formed text replaced: the result goes into a body and to a page.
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
    // A failure text goes out bare, while a success value is JSON: the text x is the body x as a
    // failure and "x", with its quotes, as a success.
    response.body = answer.value.is_string() ? answer.value.get<std::string>() : dump(answer.value);
    response.content_type = "text/plain";
  }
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
  // A URL of the local scheme with another host or with a port comes here too and is judged as a
  // remote page.
  return config::PageContext::remote(std::move(*parsed));
}

// Holds a pointer to the permission table, not a copy, so the table must outlive the bridge. The
// key, the commands and the reporter are moved in.
PageBridge::PageBridge(InvokeKey key, const config::PermissionTable& permissions,
                       CommandRegistry commands, BridgeReporter report)
    : key_(std::move(key)),
      permissions_(&permissions),
      commands_(std::move(commands)),
      report_(std::move(report)) {}

// nullopt means the call is to be dropped, while an Answer with ok false is a refusal the page
// gets to see. The key comes first, so a call without the right one learns nothing about
// permissions.
std::optional<Answer> PageBridge::check_and_run(const Call& call) const {
  if (!key_.matches(call.key)) {
    if (report_) report_("dropped a call with a wrong or missing invoke key");
    return std::nullopt;
  }
  // Both refusals below use this one text, so a page cannot tell a command it has no grant for
  // from one that is not registered.
  const std::string not_allowed = "Command " + call.command + " not allowed by ACL";
  if (!permissions_->allows(call.command, call.window_label, call.webview_label, call.context)) {
    return Answer{false, not_allowed};
  }
  const CommandHandler* command = commands_.find(call.command);
  // Granted but not registered: refused the same way, so a grant alone never reaches code.
  if (!command) return Answer{false, not_allowed};
  // The handler runs to its end here, so handle returns only after the command's work is done, and
  // a slow handler holds up the thread.
  CommandOutcome outcome = (*command)(call.args);
  if (!outcome) return Answer{false, std::move(outcome.error())};
  return Answer{true, std::move(*outcome)};
}

shell::BridgeResponse PageBridge::handle(const shell::BridgeRequest& request) const {
  auto call = request.transport == shell::BridgeTransport::page ? read_page_call(request)
                                                                 : read_request(request);
  if (!call) return request_answer(Answer{false, call.error().text});
  auto answer = check_and_run(*call);
  // An empty answer can only mean that the key did not match; the other ways through check_and_run
  // return an Answer.
  return answer ? request_answer(*answer) : dropped();
}

shell::BridgeScriptSet PageBridge::scripts(std::string_view window_label) const {
  return bridge_scripts(window_label, window_label);
}

}  // namespace vantro::platform::bridge
