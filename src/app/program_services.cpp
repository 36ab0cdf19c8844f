// The program's own services, each in its slot. The URL opener and the message-dialog service
// are the window shell's and need nothing set up here.
#include <memory>

#include "app/run_application.hpp"
#include "platform/single_instance.hpp"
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
      platform::ProbeOptions options;
      options.identifier = config.identifier;
      options.args = args;
      result = platform::probe_single_instance(options);
    }
    if (result.outcome == platform::ProbeOutcome::handed_off) return StartOutcome::handed_off;
    state->listener = std::move(result.listener);
    return StartOutcome::go_on;
  };
  service.attach = [state](const AppHandle& app) {
    if (!state->listener) return;
    (void)state->listener->start([app](std::vector<std::string> args, std::string /*cwd*/) {
      // A later launch's custom-scheme URLs reach this instance inside its handoff; they are
      // delivered like any other open-URL event. The handoff itself only brings the window
      // forward.
      auto urls = launch_urls(args, app.config().custom_schemes);
      if (!urls.empty()) app.shell().post_open_urls(std::move(urls));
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

void register_program_services(ServiceRegistry& registry, const Launch& launch) {
  registry.add(ServiceSlot::single_instance, single_instance_service(launch));
  registry.add(ServiceSlot::url_open, url_open_service(launch));
  registry.add(ServiceSlot::updater, update_service());
}

}  // namespace vantro::app
