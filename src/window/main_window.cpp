/*
 * Builds the main window and later hides, shows or navigates it through the shell, addressing it
 * by its label instead of holding a window object. Creation wires the page script and the hooks
 * for navigation, downloads, load failures and web process ends. Showing and navigating are queued
 * to the UI thread.
 */
#include "window/main_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "window/download_rules.hpp"
#include "window/navigation_policy.hpp"
#include "window/offline_fallback.hpp"
#include "window/web_process_recovery.hpp"

namespace vantro::resources {
// Without extern, a const at namespace scope would be a separate, empty view private to this file.
extern const std::string_view page_script_js;
}

namespace vantro::window {

std::string_view page_script() {
  return resources::page_script_js;
}

Result<void> create_main_window(const app::AppHandle& app, bool visible) {
  const std::string start = app.config().service_origin + "/portfolio";
  auto start_url = url::Url::parse(start);
  if (!start_url) {
    // Only a malformed build setting gets here; there is nothing to show yet.
    std::fprintf(stderr, "valid start url: %s\n", start_url.error().message.c_str());
    std::exit(1);
  }
  shell::WindowOptions options;
  options.label = std::string(kMainWindow);
  options.url = std::move(*start_url);
  options.title = app.config().product_name;
  options.inner_size = {1280, 860};
  options.min_inner_size = shell::LogicalSize{880, 600};
  options.visible = visible;
  options.init_scripts.emplace_back(page_script());
  options.navigation_hook = [app](const shell::NavigationRequest& request) {
    return navigation_policy(app, request);
  };
  options.download_hook = &download_policy;
  options.load_failure_hook = [app](const shell::LoadFailure& failure) {
    return handle_load_failure(app, failure);
  };
  // Held by shared_ptr so that copies of this hook share one WebProcessRecovery and its state.
  options.web_process_hook = [recovery = std::make_shared<WebProcessRecovery>(app)](
                                 const shell::WebProcessTermination& termination) {
    recovery->on_terminated(termination);
  };
  // The network listener is added only after creation succeeds, so a failed attempt leaves none
  // behind.
  if (auto created = app.shell().create_window(std::move(options)); !created) return created;
  app.shell().add_network_back_listener([app] { retry_after_network_back(app); });
  return {};
}

void handle_window_event(const app::AppHandle& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested || event.label != kMainWindow) return;
  // Called before hiding, so the window stays open even if the hide fails.
  event.prevent_close();
  (void)app.shell().hide(kMainWindow);  // a failure to hide is not reported anywhere
}

void show_main_window(const app::AppHandle& app) {
  app.shell().run_on_ui([app] {
    shell::Shell& shell = app.shell();
    // Checked inside the queued step, because the window may have gone between the request and its
    // run.
    if (!shell.has_window(kMainWindow)) return;
    // Each step is tried whatever the one before answered.
    (void)shell.unminimize(kMainWindow);
    (void)shell.show(kMainWindow);
    (void)shell.focus(kMainWindow);
  });
}

void open_service_path(const app::AppHandle& app, std::string_view path) {
  show_main_window(app);
  app.shell().run_on_ui([app, target = app.config().service_origin + std::string(path)] {
    shell::Shell& shell = app.shell();
    if (!shell.has_window(kMainWindow)) return;
    auto parsed = url::Url::parse(target);
    // A target that does not parse leaves the window brought forward on its current page.
    if (!parsed) return;
    (void)shell.navigate(kMainWindow, *parsed);
  });
}

}  // namespace vantro::window
