#pragma once
// "Open at Login": whether the desktop starts the program when the user logs in, through an
// entry in its autostart directory named as the program's desktop file. The entry starts the
// program with --hidden: the window loads its page out of sight and the tray shows the figure.
#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "config/app_handle.hpp"

namespace vantro::menus {

// The option the autostart entry starts the program with.
inline constexpr std::string_view kHiddenOption = "--hidden";

// The autostart entry's text for the program at that path.
[[nodiscard]] Result<std::string> login_entry(const config::AppConfig& config,
                                              const std::filesystem::path& executable);

// Whether the entry is there now (the check mark at start).
bool opens_at_login();

// The item's command: removes the entry when it is there, else writes it for the executable
// this process was launched from; then sets the item's check mark to whether the entry is there,
// so a failure leaves the mark telling the truth. UI thread.
void toggle_open_at_login(const config::AppHandle& app);

}  // namespace vantro::menus
