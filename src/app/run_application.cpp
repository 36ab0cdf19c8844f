#include "app/run_application.hpp"

#include <cstdio>

#include "app/restart_host.hpp"
#include "config/local_content.hpp"
#include "runtime/async_runtime.hpp"
#include "update/update_check.hpp"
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
  // The menu bar and the menu-bar item come first once they exist, so their commands are in
  // place before the window is.
  if (auto window = window::create_main_window(app); !window) return window;
  // Custom-scheme deliveries: the listener, then the one query for the URLs held at start-up.
  window::connect_deep_links(app);
  // Last, so the schedule starts only once the window exists.
  update::start_update_schedule(app);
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

  // Background tasks (the update schedule and runs). Shut down as soon as the loop has ended:
  // a task still running then can no longer reach the shell or the configuration.
  runtime::AsyncRuntime background(runtime::AsyncRuntime::Options{2, launch.clock});
  // A restart that cannot ask the loop to end runs the same clean-up as an exit.
  ShellRestartHost restart(**shell, [&services, &background] {
    background.shutdown();
    services.stop_all();
  });
  const AppHandle app(*config, **shell, &restart, &background, launch.update_clients);
  (*shell)->add_window_event_listener(
      [app](shell::WindowEvent& event) { window::handle_window_event(app, event); });
  services.attach_all(app);

  auto code = (*shell)->run(shell::RunHandlers{
      [app] { return setup_application(app); },
      [app](const shell::RunEvent& event) { handle_run_event(app, event); },
  });
  background.shutdown();
  services.stop_all();
  if (launch.after_loop) launch.after_loop(**shell);
  if (!code) {
    report("Failed to setup app: " + code.error().message);
    return 1;
  }
  return *code;
}

}  // namespace vantro::app
