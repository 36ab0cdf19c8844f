#pragma once
// The native end of the page bridge: reads a call, from the page-side native bridge or from a
// request on the bridge scheme, and handles it in a fixed order (the caller's context, the
// invoke key, the permission table, the arguments, the command), then writes the answer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/permissions.hpp"
#include "platform/bridge/commands.hpp"
#include "platform/bridge/invoke_key.hpp"
#include "shell/shell.hpp"

namespace vantro::platform::bridge {

// Request headers of the transport (lower case, as the shell hands them over) and the response
// header that carries the outcome.
inline constexpr std::string_view kSuccessIdHeader = "vantro-callback";
inline constexpr std::string_view kFailureIdHeader = "vantro-error";
inline constexpr std::string_view kKeyHeader = "vantro-invoke-key";
inline constexpr std::string_view kStatusHeader = "Vantro-Status";

// One call once read from its transport.
struct Call {
  config::PageContext context;
  std::string window_label;
  std::string webview_label;
  std::string command;
  std::string key;
  CommandArgs args;
  std::uint32_t success_id = 0;
  std::uint32_t failure_id = 0;
};

// What becomes of a call: no answer at all, or an outcome and its value (a text for failures).
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// Where the reason for a call dropped without an answer goes (a wrong invoke key); one line on standard error in the program. It never holds a key, a call's
// arguments or a URL query.
using BridgeReporter = std::function<void(std::string_view why)>;
void report_to_stderr(std::string_view why);

class PageBridge {
 public:
  PageBridge(InvokeKey key, const config::PermissionTable& permissions, CommandRegistry commands,
             BridgeReporter report = report_to_stderr);

  // UI thread. One call, in arrival order; the response says how to answer it, or that it is
  // dropped.
  shell::BridgeResponse handle(const shell::BridgeRequest& request) const;

  // Steps 2 to 5 for a call already read: nullopt drops it.
  std::optional<Answer> check_and_run(const Call& call) const;

  // The scripts the shell injects into a window's top-level document, ahead of its own.
  shell::BridgeScriptSet scripts(std::string_view window_label) const;
  // The key's text, for the shell's page-side native bridge (never for a script).
  const std::string& key_text() const { return key_.text(); }

 private:
  InvokeKey key_;
  const config::PermissionTable* permissions_;
  CommandRegistry commands_;
  BridgeReporter report_;
};

// The calling page's context from the caller text the shell recorded: local for the shell's
// local origin, otherwise remote with the parsed URL; nullopt when it is not a URL.
std::optional<config::PageContext> page_context_of(std::string_view caller);

}  // namespace vantro::platform::bridge
