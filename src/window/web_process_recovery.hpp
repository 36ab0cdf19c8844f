#pragma once
// What the main window does when the process behind its page ends (a crash, the engine's
// memory limit, a kill): the page it was showing is loaded again at once; a second end soon
// after shows the program's own "page stopped" notice instead of reloading in a loop. Reload
// from the menu goes through the web view itself, which works on a dead page, and on the notice
// it goes back to the page the notice stands for.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_handle.hpp"
#include "runtime/async_runtime.hpp"
#include "shell/shell.hpp"
#include "window/navigation_policy.hpp"

namespace vantro::window {

// A second end within this time of the one before shows the notice.
inline constexpr std::chrono::seconds kRepeatedEndWindow{30};

// The local path of the notice; its query member "reload" holds the page it stands for.
inline constexpr std::string_view kPageStoppedPath = "/page-stopped";

struct RecoveryStep {
  enum class Kind { reload, show_notice };
  Kind kind = Kind::reload;
  // reload: the URL to load; show_notice: the notice's URL.
  std::string url;
  friend bool operator==(const RecoveryStep&, const RecoveryStep&) = default;
};

// The page to load again: the committed URL when the navigation policy keeps it in the window,
// else ServiceOrigin + "/portfolio".
std::string page_to_reload(const NavigationSettings& settings, std::string_view committed_url);

// The step after an end at `now`, given when the one before it was (nullopt: none yet).
RecoveryStep decide_recovery(const NavigationSettings& settings,
                             std::optional<runtime::TimePoint> previous_end, runtime::TimePoint now,
                             std::string_view committed_url);

// The notice's URL for a page.
std::string page_stopped_url(std::string_view page);

// Where a notice URL reloads to: its "reload" member when that is an https URL the policy keeps
// in the window, else ServiceOrigin + "/portfolio". nullopt when `url` is not the notice.
std::optional<std::string> notice_reload_target(const NavigationSettings& settings,
                                                std::string_view url);

// The main window's web-process hook: one stderr line naming the reason and the page, then the
// step, carried out once the engine's signal has returned. It keeps when the last end was.
// UI thread.
class WebProcessRecovery {
 public:
  explicit WebProcessRecovery(app::AppHandle app) : app_(std::move(app)) {}
  void on_terminated(const shell::WebProcessTermination& termination);

 private:
  app::AppHandle app_;
  std::optional<runtime::TimePoint> last_end_;
};

// The menu's Reload: the web view reloads its page, or, on the notice, loads the page the
// notice stands for. Nothing without the window; the window is not shown. UI thread.
void reload_main_window(const app::AppHandle& app);

}  // namespace vantro::window
