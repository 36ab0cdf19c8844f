#include "platform/window_state/window_state_store.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/diagnostics.hpp"
#include "platform/window_state/placement.hpp"
#include "platform/window_state/state_file.hpp"

namespace vantro::platform {
namespace {

bool corner_on(std::int64_t cx, std::int64_t cy, const shell::Monitor& m) {
  const std::int64_t left = m.position.x, top = m.position.y;
  return left <= cx && cx < left + m.size.width && top <= cy && cy < top + m.size.height;
}

// Clears a flag however the scope is left.
class FlagScope {
 public:
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  ~FlagScope() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

// The monitor a window at (x, y) of the size lands on: the first one a corner of it lies on.
// 64-bit sums: a far corner of a window near the end of the range must not wrap round.
const shell::Monitor* monitor_with_corner(std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height,
                                          const std::vector<shell::Monitor>& monitors) {
  const std::int64_t left = x, top = y, right = left + width, bottom = top + height;
  const std::pair<std::int64_t, std::int64_t> corners[] = {
      {left, top}, {right, top}, {left, bottom}, {right, bottom}};
  for (const auto& [cx, cy] : corners) {
    for (const auto& m : monitors) {
      if (corner_on(cx, cy, m)) return &m;
    }
  }
  return nullptr;
}

// A saved size never exceeds the work area of the monitor the window lands on, so a file
// written on a larger desktop, or a damaged one, cannot make the window absurdly large.
shell::PhysicalSize fit_to(const shell::PhysicalSize& size, const shell::Monitor* monitor) {
  if (!monitor) return size;
  const shell::PhysicalSize area = monitor->work_area.value_or(monitor->size);
  return {std::min(size.width, area.width), std::min(size.height, area.height)};
}

}  // namespace

bool any_corner_on_monitors(std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height, const std::vector<shell::Monitor>& monitors) {
  return monitor_with_corner(x, y, width, height, monitors) != nullptr;
}

Result<void> refresh_window_state(shell::Shell& shell, std::string_view label,
                                  SavedWindowState& state) {
  auto maximized = shell.is_maximized(label);
  if (!maximized) return std::unexpected(maximized.error());
  auto minimized = shell.is_minimized(label);
  if (!minimized) return std::unexpected(minimized.error());
  state.maximized = *maximized;
  auto fullscreen = shell.is_fullscreen(label);
  if (!fullscreen) return std::unexpected(fullscreen.error());
  state.fullscreen = *fullscreen;
  auto decorated = shell.is_decorated(label);
  if (!decorated) return std::unexpected(decorated.error());
  state.decorated = *decorated;
  auto visible = shell.is_visible(label);
  if (!visible) return std::unexpected(visible.error());
  state.visible = *visible;
  // A full-screen window, like a maximised one, has no size of its own to keep: leaving full
  // screen must give the normal size back.
  if (*maximized || *minimized || *fullscreen) return {};
  auto size = shell.inner_size(label);
  if (!size) return std::unexpected(size.error());
  if (size->width > 0 && size->height > 0) {
    state.width = size->width;
    state.height = size->height;
  }
  auto position = shell.outer_position(label);
  if (!position) return std::unexpected(position.error());
  // Where the backend gives no position, the one in the file stays for the next session that
  // has one.
  if (*position) {
    state.x = (*position)->x;
    state.y = (*position)->y;
  }
  return {};
}

WindowStateStore::WindowStateStore(WindowStateStoreOptions options) : options_(std::move(options)) {
  if (!options_.os) options_.os = &system_state_file_ops();
}

bool WindowStateStore::excluded(std::string_view label) const {
  return std::find(options_.excluded_windows.begin(), options_.excluded_windows.end(), label) !=
         options_.excluded_windows.end();
}

void WindowStateStore::load() {
  WindowStates loaded;
  if (options_.config_dir) {
    if (auto dir = options_.config_dir(); !dir) {
      report_silent_failure("window state not restored", dir.error().message);
    } else {
      const std::string path = *dir + "/" + options_.file_name;
      if (auto text = read_state_file(path, *options_.os); !text) {
        // No file is the first launch, not a failure.
        if (text.error().sys_errno != ENOENT) {
          report_silent_failure("window state not restored", text.error().message);
        }
      } else if (auto parsed = parse_window_states(*text); !parsed) {
        report_silent_failure("window state not restored",
                              "ignoring " + path + ": " + parsed.error().message);
      } else {
        loaded = std::move(*parsed);
      }
    }
  }
  std::lock_guard lock(cache_mutex_);
  cache_ = std::move(loaded);
}

WindowStates WindowStateStore::snapshot() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

void WindowStateStore::on_window_created(shell::Shell& shell, std::string_view label_view) {
  const std::string label(label_view);
  if (excluded(label)) return;
  apply_saved_state(shell, label);  // a failure leaves the rest unapplied, nothing more
  {
    std::lock_guard lock(cache_mutex_);
    cache_.try_emplace(label);
  }
  watched_.insert(label);
}

void WindowStateStore::apply_saved_state(shell::Shell& shell, const std::string& label) {
  // The restoring lock first, then the cache lock, both to the end.
  std::lock_guard restoring_lock(restoring_mutex_);
  FlagScope restoring(restoring_);
  std::lock_guard cache_lock(cache_mutex_);

  bool show = false;
  auto entry = cache_.find(label);
  if (entry != cache_.end() && !entry->second.is_default()) {
    const SavedWindowState saved = entry->second;
    if (!shell.set_decorations(label, saved.decorated)) return;
    auto monitors = shell.monitors();
    if (!monitors) return;
    auto created_at = shell.outer_position(label);
    if (!created_at) return;
    // The position is taken only when the window would be at least partly on a monitor that is
    // connected now; otherwise it stays where it was created. A backend without global
    // positions places the window itself, so there is nothing to move.
    const shell::Monitor* landing = nullptr;
    if (*created_at) {
      landing = monitor_with_corner(saved.x, saved.y, saved.width, saved.height, *monitors);
      if (landing) {
        const shell::PhysicalPosition target =
            saved.maximized ? shell::PhysicalPosition{saved.prev_x, saved.prev_y}
                            : shell::PhysicalPosition{saved.x, saved.y};
        if (!shell.set_position(label, target)) return;
      } else {
        landing = monitor_with_corner((*created_at)->x, (*created_at)->y, 0, 0, *monitors);
      }
    }
    // Without a known place, the first monitor (the primary one) stands in.
    if (!landing && !monitors->empty()) landing = &monitors->front();
    if (!shell.set_inner_size(label, fit_to({saved.width, saved.height}, landing))) return;
    // The size the window takes may differ from the saved one (its minimum is in logical
    // points, so at another scale it is another number of pixels): only now can it be seen
    // whether the window fits where it was.
    if (*created_at && !saved.maximized && !saved.fullscreen) {
      if (!keep_in_work_area(shell, label, landing)) return;
      placing_.insert(label);
    }
    if (saved.maximized && !shell.maximize(label)) return;
    if (!shell.set_fullscreen(label, saved.fullscreen)) return;
    show = saved.visible;
  } else {
    SavedWindowState current;
    auto size = shell.inner_size(label);
    if (!size) return;
    auto position = shell.outer_position(label);
    if (!position) return;
    auto maximized = shell.is_maximized(label);
    if (!maximized) return;
    auto visible = shell.is_visible(label);
    if (!visible) return;
    auto decorated = shell.is_decorated(label);
    if (!decorated) return;
    auto fullscreen = shell.is_fullscreen(label);
    if (!fullscreen) return;
    current.width = size->width;
    current.height = size->height;
    if (*position) {
      current.x = (*position)->x;
      current.y = (*position)->y;
    }
    current.maximized = *maximized;
    current.visible = *visible;
    current.decorated = *decorated;
    current.fullscreen = *fullscreen;
    cache_.insert_or_assign(label, current);
    show = true;
  }
  if (show && options_.show_windows) {
    if (!shell.show(label)) return;
    (void)shell.focus(label);
  }
}

bool WindowStateStore::keep_in_work_area(shell::Shell& shell, std::string_view label,
                                         const shell::Monitor* landing) {
  auto position = shell.outer_position(label);
  if (!position) return false;
  auto outer = shell.outer_size(label);
  if (!outer) return false;
  if (!*position) return true;
  std::vector<shell::Monitor> monitors;
  if (!landing) {
    auto found = shell.monitors();
    if (!found) return false;
    monitors = std::move(*found);
    landing =
        monitor_with_corner((*position)->x, (*position)->y, outer->width, outer->height, monitors);
    if (!landing) return true;
  }
  const shell::PhysicalPosition fitted = position_in_work_area(**position, *outer, *landing);
  return fitted == **position || shell.set_position(label, fitted).has_value();
}

void WindowStateStore::on_window_event(shell::Shell& shell, const shell::WindowEvent& event) {
  if (!watched_.contains(event.label)) return;
  if (event.kind == shell::WindowEventKind::resized && !restoring_.load() &&
      placing_.erase(event.label) > 0) {
    // The first size the window really has, with its frame: placed again if that no longer
    // fits. Maximised, minimised or full screen, the window manager places it.
    const auto yes = [](const Result<bool>& answer) { return answer && *answer; };
    if (!yes(shell.is_maximized(event.label)) && !yes(shell.is_minimized(event.label)) &&
        !yes(shell.is_fullscreen(event.label))) {
      (void)keep_in_work_area(shell, event.label, nullptr);
    }
  }
  switch (event.kind) {
    case shell::WindowEventKind::moved: {
      if (restoring_.load()) return;
      // A failing query counts as not minimised, not in full screen. Full screen moves the
      // window to the monitor's corner; the normal place is what the next launch needs.
      auto minimized = shell.is_minimized(event.label);
      if (minimized && *minimized) return;
      auto fullscreen = shell.is_fullscreen(event.label);
      if (fullscreen && *fullscreen) return;
      std::lock_guard lock(cache_mutex_);
      auto entry = cache_.find(event.label);
      if (entry == cache_.end()) return;
      entry->second.prev_x = entry->second.x;
      entry->second.prev_y = entry->second.y;
      entry->second.x = event.position.x;
      entry->second.y = event.position.y;
      return;
    }
    case shell::WindowEventKind::resized: {
      if (restoring_.load()) return;
      const auto yes = [](const Result<bool>& answer) { return answer && *answer; };
      // Only a window that can be restored counts as maximised.
      const bool maximized = yes(shell.is_decorated(event.label)) &&
                             yes(shell.is_resizable(event.label)) &&
                             yes(shell.is_maximized(event.label));
      if (maximized || yes(shell.is_minimized(event.label)) ||
          yes(shell.is_fullscreen(event.label))) {
        return;
      }
      std::lock_guard lock(cache_mutex_);
      auto entry = cache_.find(event.label);
      if (entry == cache_.end()) return;
      entry->second.width = event.size.width;
      entry->second.height = event.size.height;
      return;
    }
    case shell::WindowEventKind::close_requested: {
      std::lock_guard lock(cache_mutex_);
      auto entry = cache_.find(event.label);
      if (entry != cache_.end()) (void)refresh_window_state(shell, event.label, entry->second);
      return;
    }
    case shell::WindowEventKind::destroyed:
      watched_.erase(watched_.find(event.label));
      return;
    default:
      return;
  }
}

void WindowStateStore::on_exit(shell::Shell& shell) {
  if (!options_.config_dir) return;
  constexpr std::string_view what = "window state not saved";
  auto dir = options_.config_dir();
  if (!dir) return report_silent_failure(what, dir.error().message);
  std::lock_guard lock(cache_mutex_);
  for (auto& [label, state] : cache_) {
    if (!shell.has_window(label)) continue;
    if (auto refreshed = refresh_window_state(shell, label, state); !refreshed) {
      return report_silent_failure(what, "window " + label + ": " + refreshed.error().message);
    }
  }
  if (auto made = create_directories(*dir, *options_.os); !made) {
    return report_silent_failure(what, made.error().message);
  }
  if (auto written = replace_file_atomically(*dir, options_.file_name, format_window_states(cache_),
                                             *options_.os);
      !written) {
    report_silent_failure(what, written.error().message);
  }
}

}  // namespace vantro::platform
