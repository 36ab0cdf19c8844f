#pragma once
// The application's identifier, needed before anything else: the launcher's single-instance
// probe runs before the configuration or the rest of the program is loaded.
#include <string_view>

namespace vantro::app {

inline constexpr std::string_view kIdentifier = "com.pelmora.desktop";

}  // namespace vantro::app
