#pragma once
// The bridge's scripts. In the page's world, in the order they are injected into a window's
// top-level document before its own scripts: marker and bridge set-up, core bridge, event
// hooks, drag region, the dialog service's alert and confirm, the opener's link handler, print.
// In the bridge's own world: the transport, the only script that holds the invoke key.
#include <string_view>

#include "platform/bridge/invoke_key.hpp"
#include "shell/shell.hpp"

namespace vantro::platform::bridge {

shell::BridgeScriptSet bridge_scripts(const InvokeKey& key, std::string_view window_label,
                                        std::string_view webview_label);

}  // namespace vantro::platform::bridge
