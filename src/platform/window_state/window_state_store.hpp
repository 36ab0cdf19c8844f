#pragma once
// WindowStateStore: keeps every window's size, position, maximised, visible, decorated and
// full-screen state across launches. It reads its file once while the application is built,
// applies the saved state to each window as the window is created, follows moves, resizes and
// close requests, and writes the file once, at exit.
//
// Thread rule: the window hooks and on_exit are for the UI thread (they use the shell's window
// queries); load() may run on any thread before the shell exists.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/window_state/saved_window_state.hpp"
#include "platform/window_state/state_file_ops.hpp"
#include "shell/shell.hpp"

namespace vantro::platform {

struct WindowStateStoreOptions {
  std::string file_name = ".window-state.json";
  std::vector<std::string> excluded_windows;  // neither applied nor recorded
  // The configuration directory; an error means no file is read or written.
  std::function<Result<std::string>()> config_dir;
  StateFileOps* os = &system_state_file_ops();
  // false: a start with the windows out of sight (--hidden): the saved state is applied, but
  // no window is shown or focused for it.
  bool show_windows = true;
};

class WindowStateStore {
 public:
  explicit WindowStateStore(WindowStateStoreOptions options);

  // Fills the cache from the file. A missing, unreadable or malformed file leaves it empty; all
  // but a missing one leave a line on stderr.
  void load();

  // Right after a window is created: applies its saved state (or records its current one when
  // nothing is saved) and starts following its events.
  void on_window_created(shell::Shell& shell, std::string_view label);
  // Every window event of the application.
  void on_window_event(shell::Shell& shell, const shell::WindowEvent& event);
  // Refreshes the entries of the windows that exist and writes the file. A failure is not
  // shown, only reported on stderr; a refresh that fails leaves the old file as it was.
  void on_exit(shell::Shell& shell);

  WindowStates snapshot() const;

 private:
  void apply_saved_state(shell::Shell& shell, const std::string& label);
  // Moves the window into the work area of the monitor it lands on, with the outer size the
  // shell knows now. False when a window operation fails.
  bool keep_in_work_area(shell::Shell& shell, std::string_view label,
                         const shell::Monitor* landing);
  bool excluded(std::string_view label) const;

  WindowStateStoreOptions options_;
  mutable std::mutex cache_mutex_;
  WindowStates cache_;
  // Held while a saved state is applied, so the moves and resizes that causes are not
  // recorded. Event handlers only test the flag: they run on the same thread as the apply
  // when a shell reports geometry changes synchronously.
  std::mutex restoring_mutex_;
  std::atomic<bool> restoring_{false};
  std::set<std::string, std::less<>> watched_;
  // Windows given a saved position whose placement is checked again at their first resize,
  // when the shell knows the frame they were given.
  std::set<std::string, std::less<>> placing_;
};

// The refresh of one entry from its window, in the store's order: maximised and minimised,
// then full screen, decorations and visibility; size and position only for a window that is
// neither maximised, minimised nor in full screen, a zero size never, and the position only
// where the backend reports one. A failing query stops it; members changed before keep their
// new values.
Result<void> refresh_window_state(shell::Shell& shell, std::string_view label,
                                  SavedWindowState& state);

// Whether any corner of the rectangle at (x, y) of the size lies on one of the monitors
// (half-open: a corner on a monitor's far edge is off it).
bool any_corner_on_monitors(std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height, const std::vector<shell::Monitor>& monitors);

}  // namespace vantro::platform
