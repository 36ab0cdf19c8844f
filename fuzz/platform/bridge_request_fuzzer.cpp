// Any request or page-side call the page side can send reaches a defined answer, and the bridge
// keeps its two promises: no command runs without the invoke key from a permitted page in the
// main window, and the key never leaves in an answer or a diagnostic line.
//
// Input: one transport byte, then lines: caller, URL (a page call: its command), content type
// (a page call: its key), header lines ("name: value") up to an empty line, and the body.
// "@KEY@" anywhere stands for the real key, so the fuzzer can reach the paths behind the key
// check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "platform/bridge/commands.hpp"
#include "platform/bridge/page_bridge.hpp"

using namespace vantro;
using namespace vantro::platform::bridge;

namespace {

constexpr std::array<std::uint8_t, InvokeKey::kBytes> kKeyBytes{7, 1, 8, 2, 8, 1, 8, 2,
                                                                 8, 4, 5, 9, 0, 4, 5, 2};

std::string with_key(std::string_view text, const std::string& key) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find("@KEY@", at)) != std::string_view::npos; at = hit + 5) {
    out.append(text.substr(at, hit - at));
    out += key;
  }
  out.append(text.substr(at));
  return out;
}

std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return line;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

bool permitted_caller(std::string_view caller) {
  const auto context = page_context_of(caller);
  if (!context) return false;
  return context->local || (context->url && context->url->origin() == "https://app.pelmora.com");
}

struct Fixture {
  config::AppConfig config = *config::AppConfig::create(config::product_settings());
  InvokeKey key = InvokeKey::from_bytes(kKeyBytes);
  std::vector<std::string> titles;
  std::vector<std::string> reports;
  PageBridge bridge{key, config.permissions, commands(),
                    [this](std::string_view line) { reports.emplace_back(line); }};

  CommandRegistry commands() {
    CommandRegistry registry;
    registry.add(std::string(kSetTrayTitle),
                 tray_title_command([this](std::string_view t) { titles.emplace_back(t); }));
    return registry;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  fixture.titles.clear();
  fixture.reports.clear();
  const std::string& key = fixture.key.text();

  std::string expanded =
      with_key(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), key);
  std::string_view text = expanded;

  shell::BridgeRequest request;
  const bool page = data[0] & 1;
  request.transport = page ? shell::BridgeTransport::page : shell::BridgeTransport::request;
  request.window_label = request.webview_label = (data[0] & 2) ? "settings" : "main";
  request.raw = data[0] & 4;
  request.main_frame = data[0] & 8;
  request.caller = std::string(next_line(text));
  (page ? request.command : request.url) = std::string(next_line(text));
  (page ? request.key : request.content_type) = std::string(next_line(text));
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers[std::string(line.substr(0, colon))] = std::string(value);
  }
  request.body = std::string(text);

  const shell::BridgeResponse response = fixture.bridge.handle(request);

  // A rejection may quote what the page sent (a command name, say), so the key may come back
  // only as often as the page itself wrote it outside the places that carry it.
  const std::size_t echoed = occurrences(request.caller, key) + occurrences(request.url, key) +
                             occurrences(request.command, key) +
                             occurrences(request.content_type, key) +
                             occurrences(request.body, key);
  if (occurrences(response.body, key) > echoed) {
    std::abort();
  }
  for (const auto& line : fixture.reports) {
    if (line.find(key) != std::string::npos) std::abort();
  }
  if (!fixture.titles.empty()) {
    if (expanded.find(key) == std::string::npos) std::abort();
    if (request.window_label != "main" || !permitted_caller(request.caller)) std::abort();
    if (response.outcome != shell::BridgeOutcome::ok) std::abort();
  }
  return 0;
}
