#pragma once
// The one application window, labelled "main", and the two operations the rest of the program
// uses to bring it forward and to open a page of the service in it.
#include <string_view>

#include "common/error.hpp"
#include "config/app_handle.hpp"
#include "shell/shell.hpp"

namespace vantro::window {

inline constexpr std::string_view kMainWindow = "main";

// The application's page script, injected at document start into every top-level page.
std::string_view page_script();

// Creates the window on ServiceOrigin + "/portfolio" with its page script and the navigation
// policy; visible false creates it hidden, its page loading all the same (a start with
// --hidden). UI thread. Returns the shell's error when the window cannot be created.
[[nodiscard]] Result<void> create_main_window(const config::AppHandle& app, bool visible = true);

// Close requests of "main" hide it instead. UI thread; for every event of every window.
void handle_window_event(const config::AppHandle& app, shell::WindowEvent& event);

// Un-minimises, shows and focuses the window; nothing when it does not exist. Any thread: the
// operations run on the UI thread in the order they were requested.
void show_main_window(const config::AppHandle& app);

// Brings the window forward and navigates it to ServiceOrigin followed directly by `path`.
// Any thread.
void open_service_path(const config::AppHandle& app, std::string_view path);

}  // namespace vantro::window
