/*
 * Builds the icon's relative path once and probes the candidate folders in order, so the first one
 * that really holds the file is returned.
 */
#include "shell/gtk/status_icon_path.hpp"

#include <system_error>

namespace vantro::shell {

std::filesystem::path status_icon_in_theme(std::string_view icon_name) {
  return std::filesystem::path("hicolor") / "scalable" / "status" /
         (std::string(icon_name) + ".svg");
}

std::string status_icon_theme_path(const std::filesystem::path& app_dir,
                                   const std::vector<std::string>& data_dirs,
                                   std::string_view icon_name) {
  const std::filesystem::path icon = status_icon_in_theme(icon_name);
  std::vector<std::filesystem::path> folders;
  if (!app_dir.empty()) folders.push_back(app_dir / "icons");
  for (const std::string& dir : data_dirs) {
    // A relative entry would name a folder that depends on the host's working directory.
    if (!dir.empty() && dir.front() == '/') folders.push_back(std::filesystem::path(dir) / "icons");
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    // The error_code overload turns an absent or unreadable folder into false, so the search moves
    // on to the next one instead of throwing.
    if (std::filesystem::is_regular_file(folder / icon, ec)) return folder.lexically_normal().string();
  }
  return {};
}

}  // namespace vantro::shell
