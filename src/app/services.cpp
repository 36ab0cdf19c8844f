#include "app/services.hpp"

#include <utility>

namespace vantro::app {

std::string_view slot_name(ServiceSlot slot) {
  switch (slot) {
    case ServiceSlot::single_instance:
      return "single-instance";
    case ServiceSlot::url_open:
      return "url-open";
    case ServiceSlot::url_opener:
      return "url-opener";
    case ServiceSlot::updater:
      return "updater";
    case ServiceSlot::dialogs:
      return "dialogs";
    case ServiceSlot::window_state:
      return "window-state";
  }
  return "?";
}

// The slot's enum value is the array index, so the values must run from 0 without gaps. A second
// add for one slot replaces the first.
void ServiceRegistry::add(ServiceSlot slot, Service service) {
  slots_[static_cast<std::size_t>(slot)] = std::move(service);
}

Result<StartOutcome> ServiceRegistry::start_all(const config::AppConfig& config) {
  for (ServiceSlot slot : kServiceOrder) {
    auto& service = slots_[static_cast<std::size_t>(slot)];
    if (!service || !service->start) continue;
    auto outcome = service->start(config);
    if (!outcome) {
      return fail(outcome.error().kind,
                  std::string(slot_name(slot)) + ": " + outcome.error().message);
    }
    if (*outcome == StartOutcome::handed_off) return StartOutcome::handed_off;
  }
  return StartOutcome::go_on;
}

void ServiceRegistry::attach_all(const config::AppHandle& app) {
  app_ = app;
  for (ServiceSlot slot : kServiceOrder) {
    auto& service = slots_[static_cast<std::size_t>(slot)];
    if (service && service->attach) service->attach(app);
  }
}

void ServiceRegistry::stop_all() {
  if (!app_) return;
  const config::AppHandle app = *std::exchange(app_, std::nullopt);
  for (ServiceSlot slot : kServiceOrder) {
    auto& service = slots_[static_cast<std::size_t>(slot)];
    if (service && service->stop) service->stop(app);
  }
}

}  // namespace vantro::app
