// The program's own services, each in its slot. The URL opener and the message-dialog service
// are the window shell's and need nothing set up here.
#include <memory>
#include <optional>

#include "app/command_line.hpp"
#include "app/run_application.hpp"
#include "app/window_state_service.hpp"
#include "platform/single_instance.hpp"
#include "platform/window_state/state_file.hpp"
#include "platform/window_state/window_state_store.hpp"
#include "update/update_client.hpp"
#include "window/deep_links.hpp"
#include "window/main_window.hpp"

namespace vantro::app {
namespace {

std::vector<std::string> launch_urls(const std::vector<std::string>& args,
                                     const std::vector<std::string>& schemes) {
  // The program name is not a delivery.
  const std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  std::vector<std::string> urls;
  for (const auto& scheme : schemes) {
    for (auto& u : window::scheme_urls_in_arguments(rest, scheme)) urls.push_back(std::move(u));
  }
  return urls;
}

Service single_instance_service(const Launch& launch) {
  struct State {
    std::unique_ptr<platform::HandoffListener> listener;
  };
  auto state = std::make_shared<State>();
  Service service;
  service.start = [state, args = launch.args,
                   probed = launch.probe](const AppConfig& config) -> Result<StartOutcome> {
    platform::ProbeResult result;
    if (probed) {
      result = std::move(*probed);
    } else {
      result =
          platform::probe_single_instance(platform::launch_probe_options(config.identifier, args));
    }
    if (result.outcome == platform::ProbeOutcome::handed_off) return StartOutcome::handed_off;
    state->listener = std::move(result.listener);
    return StartOutcome::go_on;
  };
  service.attach = [state](const AppHandle& app) {
    if (!state->listener) return;
    (void)state->listener->start([app](platform::HandoffMessage message) {
      // A later launch's custom-scheme URLs reach this instance inside its handoff; they are
      // delivered like any other open-URL event. The handoff itself only brings the window
      // forward, with the launch's activation when it had one: the desktop lets a window take
      // the focus for the launch the user just made, not for a process that merely asks.
      auto urls = launch_urls(message.args, app.config().custom_schemes);
      if (!urls.empty()) app.shell().post_open_urls(std::move(urls));
      if (!message.activation.empty()) {
        app.shell().dispatch([app, activation = shell::Activation{
                                       std::move(message.activation.xdg_activation_token),
                                       std::move(message.activation.desktop_startup_id)}] {
          if (app.shell().has_window(window::kMainWindow))
            (void)app.shell().set_activation(window::kMainWindow, activation);
        });
      }
      window::show_main_window(app);
    });
  };
  service.stop = [state](const AppHandle&) { state->listener.reset(); };
  return service;
}

Service url_open_service(const Launch& launch) {
  Service service;
  service.attach = [args = launch.args](const AppHandle& app) {
    // The URLs this launch was opened with wait for the start-up query of the set-up step.
    app.shell().hold_open_urls(launch_urls(args, app.config().custom_schemes));
  };
  return service;
}

Service update_service() {
  Service service;
  // The client itself is made afresh for every update run; here the settings are checked once,
  // so a feed endpoint that is not https stops the build of the application.
  service.start = [](const AppConfig& config) -> Result<StartOutcome> {
    auto valid = update::validate_update_settings(
        update::UpdateSettings{config.update_endpoints, config.update_public_key});
    if (!valid) return std::unexpected(valid.error());
    return StartOutcome::go_on;
  };
  return service;
}

}  // namespace

Service window_state_service(WindowStateServiceOptions options) {
  auto store = std::make_shared<std::optional<platform::WindowStateStore>>();
  Service service;
  service.start = [store, options](const AppConfig& config) -> Result<StartOutcome> {
    platform::WindowStateStoreOptions settings;
    settings.file_name = config.window_state.file_name;
    settings.excluded_windows = config.window_state.excluded_windows;
    settings.config_dir = options.config_dir;
    if (!settings.config_dir) {
      settings.config_dir = [identifier = config.identifier] {
        return platform::config_directory(identifier);
      };
    }
    if (options.os) settings.os = options.os;
    settings.show_windows = options.show_windows;
    store->emplace(std::move(settings));
    (*store)->load();
    return StartOutcome::go_on;
  };
  service.attach = [store](const AppHandle& app) {
    if (!*store) return;
    shell::Shell& shell = app.shell();
    shell.add_window_created_listener(
        [store, &shell](std::string_view label) { (*store)->on_window_created(shell, label); });
    shell.add_window_event_listener(
        [store, &shell](shell::WindowEvent& event) { (*store)->on_window_event(shell, event); });
  };
  // At exit, after every other service has stopped.
  service.stop = [store](const AppHandle& app) {
    if (*store) (*store)->on_exit(app.shell());
  };
  return service;
}

void register_program_services(ServiceRegistry& registry, const Launch& launch) {
  registry.add(ServiceSlot::single_instance, single_instance_service(launch));
  registry.add(ServiceSlot::url_open, url_open_service(launch));
  registry.add(ServiceSlot::updater, update_service());
  WindowStateServiceOptions window_state;
  window_state.show_windows = !starts_hidden(launch.args);
  registry.add(ServiceSlot::window_state, window_state_service(std::move(window_state)));
}

}  // namespace vantro::app
