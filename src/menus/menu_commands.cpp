#include "menus/menu_commands.hpp"

#include <cstdio>
#include <cstdlib>

#include "menus/open_at_login.hpp"
#include "update_routine/update_check.hpp"
#include "window/main_window.hpp"
#include "window/web_process_recovery.hpp"

namespace vantro::menus {
namespace {

// The page's own history: the window is neither shown nor focused.
void run_in_page(const app::AppHandle& app, std::string_view script) {
  shell::Shell& shell = app.shell();
  if (!shell.has_window(window::kMainWindow)) return;
  (void)shell.eval(window::kMainWindow, script);
}

void quit(const app::AppHandle& app) {
  if (app.shell().request_exit(0)) return;
  // No loop to honour the request: do what the loop's end would have done, then end here.
  if (update::RestartHost* host = app.restart_host()) host->run_exit_cleanup();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void handle_menu_command(const app::AppHandle& app, std::string_view id) {
  if (id == ids::back) {
    run_in_page(app, "history.back()");
  } else if (id == ids::forward) {
    run_in_page(app, "history.forward()");
  } else if (id == ids::reload) {
    // Through the web view, not a script in the page: a page whose process has ended runs no
    // script.
    window::reload_main_window(app);
  } else if (id == ids::open) {
    window::show_main_window(app);
  } else if (id == ids::quit) {
    quit(app);
  } else if (id == ids::updates) {
    update::run_update_check(app, true);
  } else if (id == ids::settings) {
    window::open_service_path(app, "/settings");
  } else if (id == ids::open_at_login) {
    toggle_open_at_login(app);
  } else if (id.starts_with(ids::go_prefix)) {
    window::open_service_path(app, id.substr(ids::go_prefix.size()));
  }
}

}  // namespace vantro::menus
