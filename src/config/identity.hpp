#pragma once
// The application's identifier and name, needed before anything else: the launcher's
// single-instance probe and its --version answer come before the configuration or the rest of
// the program is loaded.
#include <string_view>

namespace vantro::app {

inline constexpr std::string_view kIdentifier = "com.pelmora.desktop";
inline constexpr std::string_view kProductName = "Vantro";
// The name of the program's desktop file (resources/desktop), by which the desktop knows it.
inline constexpr std::string_view kDesktopFileId = "vantro.desktop";

}  // namespace vantro::app
