/*
 * Builds the script list for one window: the first script gets the window and webview labels
 * filled in as string literals, and the others are copied from the embedded resources unchanged.
 */
#include "platform/bridge/scripts.hpp"

#include <nlohmann/json.hpp>

namespace vantro::resources {
extern const std::string_view bridge_stand_in_js;
extern const std::string_view bridge_events_js;
extern const std::string_view bridge_drag_region_js;
extern const std::string_view bridge_dialogs_js;
extern const std::string_view bridge_opener_js;
extern const std::string_view bridge_print_js;
}  // namespace vantro::resources

namespace vantro::platform::bridge {
namespace {

// Replaces each placeholder by a JSON string literal, so no value can end the literal early.
std::string fill(std::string_view source, std::string_view placeholder, std::string_view value) {
  // The literal brings its own quotes (main becomes "main"), so the placeholder must stand
  // unquoted in the script. Non-ASCII characters are written as escapes, and ill-formed UTF-8 is
  // replaced rather than making dump throw.
  const std::string literal = nlohmann::json(std::string(value))
                                  .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = source.find(placeholder, from)) != std::string_view::npos;) {
    out.append(source, from, at - from);
    out += literal;
    // Resuming after the placeholder in the source means this call doesn't scan the literal it
    // just inserted. The placeholder must not be empty, or the search would never advance.
    from = at + placeholder.size();
  }
  out.append(source, from);
  return out;
}

}  // namespace

shell::BridgeScriptSet bridge_scripts(std::string_view window_label,
                                      std::string_view webview_label) {
  std::string stand_in = fill(resources::bridge_stand_in_js, "__WINDOW_LABEL__", window_label);
  stand_in = fill(stand_in, "__WEBVIEW_LABEL__", webview_label);
  shell::BridgeScriptSet set;
  set.page = {
      std::move(stand_in),
      std::string(resources::bridge_events_js),
      std::string(resources::bridge_drag_region_js),
      std::string(resources::bridge_dialogs_js),
      std::string(resources::bridge_opener_js),
      std::string(resources::bridge_print_js),
  };
  return set;
}

}  // namespace vantro::platform::bridge
