#include "app/run_application.hpp"

#include <cstdio>
#include <functional>
#include <string>

#include "app/command_line.hpp"
#include "app/restart_host.hpp"
#include "config/local_content.hpp"
#include "menus/app_menu.hpp"
#include "menus/menu_bar_item.hpp"
#include "menus/menu_commands.hpp"
#include "menus/tray_title.hpp"
#include "platform/bridge/page_bridge.hpp"
#include "runtime/async_runtime.hpp"
#include "update_routine/update_check.hpp"
#include "window/deep_links.hpp"
#include "window/main_window.hpp"

namespace vantro::resources {
extern const std::string_view product_mark;
}  // namespace vantro::resources

namespace vantro::app {
namespace {

using Report = std::function<void(std::string_view)>;

void report_to_stderr(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

// Every failure before the loop runs is told in this one form, and ends the launch with 1.
int building_failed(const Report& report, std::string_view why) {
  report("error while building the app: " + std::string(why));
  return 1;
}

shell::ShellOptions shell_options(const config::AppConfig& config) {
  shell::ShellOptions options;
  options.app_name = config.product_name;
  options.app_id = config.identifier;
  // The name the desktop entry and the installed icons use.
  options.icon_name = "vantro";
  options.icon_png = resources::product_mark;
  options.local_content = config::serve_local_content;
  options.extra_ca_pem = config.extra_ca_pem;
  options.extra_ca_hosts = {config.service_host};
  return options;
}

}  // namespace

void install_page_bridge(const config::AppHandle& app, platform::bridge::InvokeKey key,
                         platform::bridge::BridgeReporter reporter) {
  namespace bridge = platform::bridge;
  bridge::CommandRegistry commands;
  // The text goes to the item from the UI queue, right after the call is answered: the tray
  // host's update (a D-Bus signal) then overlaps the page's next step instead of holding up
  // its answer. The queue keeps the calls' order, so the last one still wins.
  auto memo = std::make_shared<menus::TrayTitleMemo>();
  commands.add(std::string(bridge::kSetTrayTitle),
               bridge::tray_title_command([app, memo](std::string_view title) {
                 app.shell().dispatch([app, memo, title = std::string(title)] {
                   menus::set_tray_title(app, title, *memo);
                 });
               }));
  auto page_bridge = std::make_shared<const bridge::PageBridge>(
      std::move(key), app.config().permissions, std::move(commands),
      reporter ? std::move(reporter) : bridge::BridgeReporter(bridge::report_to_stderr));
  shell::Shell& shell = app.shell();
  shell.set_bridge_key(page_bridge->key_text());
  shell.set_bridge_scripts(
      [page_bridge](std::string_view label) { return page_bridge->scripts(label); });
  shell.set_bridge_handler(
      [page_bridge](shell::BridgeRequest request, shell::BridgeResponder respond) {
        respond(page_bridge->handle(request));
      });
}

Result<void> setup_application(const config::AppHandle& app, bool hidden) {
  // The menu bar, its handler and the menu-bar item come first, so their commands are in place
  // before the window is.
  if (auto menu = menus::build_app_menu(app); !menu) return menu;
  app.shell().set_menu_event_handler(
      [app](std::string_view id) { menus::handle_menu_command(app, id); });
  if (auto item = menus::build_menu_bar_item(app); !item) return item;
  if (auto window = window::create_main_window(app, !hidden); !window) return window;
  // Custom-scheme deliveries: the listener, then the one query for the URLs held at start-up.
  window::connect_deep_links(app);
  // Last, so the schedule starts only once the window exists.
  update_routine::start_update_schedule(app);
  return {};
}

void handle_run_event(const config::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::reopen) window::show_main_window(app);
}

int run_application(const Launch& launch) {
  const Report report = launch.report ? launch.report : report_to_stderr;

  // The page bridge's key comes first, before any service or window exists.
  auto key =
      launch.draw_invoke_key ? launch.draw_invoke_key() : platform::bridge::InvokeKey::draw();
  if (!key) return building_failed(report, key.error().message);

  ServiceRegistry services;
  if (launch.register_services) {
    launch.register_services(services, launch);
  } else {
    register_program_services(services, launch);
  }

  // Nothing before this point reads the configuration.
  auto config = config::AppConfig::create(launch.settings);
  if (!config) return building_failed(report, config.error().message);

  auto started = services.start_all(*config);
  if (!started) return building_failed(report, started.error().message);
  if (*started == StartOutcome::handed_off) return 0;

  if (!launch.make_shell) return building_failed(report, "no window shell");
  auto shell = launch.make_shell(shell_options(*config));
  if (!shell) return building_failed(report, shell.error().message);

  // Background tasks (the update schedule and runs). Shut down as soon as the loop has ended:
  // a task still running then can no longer reach the shell or the configuration.
  runtime::AsyncRuntime background(runtime::AsyncRuntime::Options{.time = launch.clock});
  // The exit clean-up, the same for every way out: at the shell's exit event, after the loop,
  // and for a restart that cannot ask the loop to end. Each step runs once however often it is
  // called.
  const auto exit_cleanup = [&services, &background] {
    background.shutdown();
    services.stop_all();
  };
  ShellRestartHost restart(**shell, exit_cleanup);
  const config::AppHandle app(*config, **shell, &restart, &background, launch.update_clients);
  (*shell)->add_window_event_listener(
      [app](shell::WindowEvent& event) { window::handle_window_event(app, event); });
  services.attach_all(app);
  install_page_bridge(app, std::move(*key), launch.bridge_reporter);

  auto code = (*shell)->run(shell::RunHandlers{
      [app, hidden = starts_hidden(launch.args)] { return setup_application(app, hidden); },
      [app, &exit_cleanup](const shell::RunEvent& event) {
        handle_run_event(app, event);
        // Every shell reports the exit before the process can end, and a shell whose loop
        // never returns ends the process right after: the services stop here, not only once
        // run() has returned.
        if (event.kind == shell::RunEventKind::exit) exit_cleanup();
      },
  });
  exit_cleanup();
  if (launch.after_loop) launch.after_loop(**shell);
  if (!code) {
    report("Failed to setup app: " + code.error().message);
    return 1;
  }
  return *code;
}

}  // namespace vantro::app
