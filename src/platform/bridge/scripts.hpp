#pragma once
// The bridge's scripts, in the order they are injected into a window's top-level document
// before its own scripts, all in the page's world: the stand-in for a missing page-side native
// bridge, event hooks, drag region, the dialog service's alert and confirm, the opener's link
// handler, print. The marker, the bridge object, invoke and the callback registry are the
// shell's page-side native bridge's, defined before any script of a frame runs; no script
// holds the invoke key.
#include <string_view>

#include "shell/shell.hpp"

namespace vantro::platform::bridge {

shell::BridgeScriptSet bridge_scripts(std::string_view window_label,
                                      std::string_view webview_label);

}  // namespace vantro::platform::bridge
