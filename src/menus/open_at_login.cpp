/*
 * Turns opening at login on and off, with the file in the autostart directory as the one record of
 * the setting. Nothing is cached: the check mark at start and the toggle both look at the
 * directory again. The toggle reports a failed step and still goes on to set the mark.
 */
#include "menus/open_at_login.hpp"

#include "common/diagnostics.hpp"
#include "menus/menu_commands.hpp"
#include "platform/autostart/autostart.hpp"
#include "update/restart.hpp"

namespace vantro::menus {

Result<std::string> login_entry(const app::AppConfig& config,
                                const std::filesystem::path& executable) {
  // The entry runs at a later login, when this process's working directory no longer applies, so a
  // relative path such as "bin/app" is refused.
  if (executable.empty() || !executable.is_absolute()) {
    return fail(ErrorKind::invalid_argument, "the program's path is not known");
  }
  platform::AutostartEntry entry;
  entry.name = config.product_name;
  entry.comment = "The net worth in the tray from login on";
  entry.icon = "vantro";
  entry.command = {executable.string(), std::string(kHiddenOption)};
  return platform::format_autostart_entry(entry);
}

bool opens_at_login() {
  auto dir = platform::autostart_directory();
  return dir && platform::autostart_present(*dir, app::kDesktopFileId);
}

void toggle_open_at_login(const app::AppHandle& app) {
  constexpr std::string_view what = "open at login not changed";
  auto dir = platform::autostart_directory();
  if (!dir) {
    report_silent_failure(what, dir.error().message);
  } else if (platform::autostart_present(*dir, app::kDesktopFileId)) {
    if (auto removed = platform::remove_autostart(*dir, app::kDesktopFileId); !removed) {
      report_silent_failure(what, removed.error().message);
    }
  } else if (auto text = login_entry(app.config(), update::launch_executable()); !text) {
    // Here text holds an error. The next branch can use *text because a name declared in an if
    // condition stays in scope through its else branches.
    report_silent_failure(what, text.error().message);
  } else if (auto written = platform::write_autostart(*dir, app::kDesktopFileId, *text); !written) {
    report_silent_failure(what, written.error().message);
  }
  (void)app.shell().set_menu_item_checked(
      ids::open_at_login, dir && platform::autostart_present(*dir, app::kDesktopFileId));
}

}  // namespace vantro::menus
