#pragma once
// The bridge's page scripts, in the order they are injected into a window's top-level document
// before its own scripts: marker and bridge set-up, transport, core bridge, event hooks, drag
// region, the dialog service's alert and confirm, the opener's link handler, print.
#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge/invoke_key.hpp"

namespace vantro::platform::bridge {

std::vector<std::string> bridge_scripts(const InvokeKey& key, std::string_view window_label,
                                        std::string_view webview_label);

}  // namespace vantro::platform::bridge
