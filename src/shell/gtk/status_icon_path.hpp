#pragma once
// Where a panel finds the status item's symbolic icon. Hosts that honour IconThemePath add that
// folder to their icon theme's search path and look the name up in it as a theme folder
// ("hicolor/scalable/status/<name>.svg" below it); others only search their installed themes.
//
// The application directory comes first: the tarball and the build tree carry the icon there,
// and an update that replaces the directory brings its own. A package installs it into the
// system's icon theme instead, found through the data directories.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::shell {

// The icon's place below a theme folder.
std::filesystem::path status_icon_in_theme(std::string_view icon_name);

// The first of app_dir/"icons" and each data directory's "icons" that holds the icon, as the
// folder to name; empty when none does (the item then names no icon and hosts use its pixmap).
std::string status_icon_theme_path(const std::filesystem::path& app_dir,
                                   const std::vector<std::string>& data_dirs,
                                   std::string_view icon_name);

}  // namespace vantro::shell
