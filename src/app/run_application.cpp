#include "app/run_application.hpp"

#include <cstdio>

#include "app/restart_host.hpp"
#include "config/local_content.hpp"
#include "menus/app_menu.hpp"
#include "menus/menu_bar_item.hpp"
#include "menus/menu_commands.hpp"
#include "window/deep_links.hpp"
#include "window/main_window.hpp"

namespace vantro::app {
namespace {

void report_to_stderr(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

Result<void> setup_application(const AppHandle& app) {
  // The menu bar, its handler and the menu-bar item come first, so their commands are in place
  // before the window is.
  if (auto menu = menus::build_app_menu(app); !menu) return menu;
  app.shell().set_menu_event_handler(
      [app](std::string_view id) { menus::handle_menu_command(app, id); });
  if (auto item = menus::build_menu_bar_item(app); !item) return item;
  if (auto window = window::create_main_window(app); !window) return window;
  // Custom-scheme deliveries: the listener, then the one query for the URLs held at start-up.
  window::connect_deep_links(app);
  return {};
}

void handle_run_event(const AppHandle& app, const shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::reopen) window::show_main_window(app);
}

int run_application(const Launch& launch) {
  const auto report = launch.report ? launch.report : report_to_stderr;

  ServiceRegistry services;
  if (launch.register_services) {
    launch.register_services(services, launch);
  } else {
    register_program_services(services, launch);
  }

  // Nothing before this point reads the configuration.
  auto config = AppConfig::create(launch.settings);
  if (!config) {
    report("error while building the app: " + config.error().message);
    return 1;
  }

  auto started = services.start_all(*config);
  if (!started) {
    report("error while building the app: " + started.error().message);
    return 1;
  }
  if (*started == StartOutcome::handed_off) return 0;

  shell::ShellOptions options;
  options.app_name = config->product_name;
  options.app_id = config->identifier;
  options.local_content = serve_local_content;
  options.extra_ca_pem = config->extra_ca_pem;
  options.extra_ca_hosts = {config->service_host};
  if (!launch.make_shell) {
    report("error while building the app: no window shell");
    return 1;
  }
  auto shell = launch.make_shell(options);
  if (!shell) {
    report("error while building the app: " + shell.error().message);
    return 1;
  }

  // A restart that cannot ask the loop to end runs the same clean-up as an exit.
  ShellRestartHost restart(**shell, [&services] { services.stop_all(); });
  const AppHandle app(*config, **shell, &restart);
  (*shell)->add_window_event_listener(
      [app](shell::WindowEvent& event) { window::handle_window_event(app, event); });
  services.attach_all(app);

  auto code = (*shell)->run(shell::RunHandlers{
      [app] { return setup_application(app); },
      [app, &services](const shell::RunEvent& event) {
        handle_run_event(app, event);
        // Every shell reports the exit before the process can end, and a shell whose loop
        // never returns ends the process right after: the services stop here, not only once
        // run() has returned.
        if (event.kind == shell::RunEventKind::exit) services.stop_all();
      },
  });
  services.stop_all();
  if (launch.after_loop) launch.after_loop(**shell);
  if (!code) {
    report("Failed to setup app: " + code.error().message);
    return 1;
  }
  return *code;
}

}  // namespace vantro::app
