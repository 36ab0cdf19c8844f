#pragma once
// The application's services, registered in a fixed order and started in that order while the
// application is built: the single-instance handoff first, so a launch that hands off does
// nothing else (and never loads the window toolkit).
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "config/app_handle.hpp"
#include "common/error.hpp"

namespace vantro::app {

enum class ServiceSlot {
  single_instance,  // 1: handoff to a running instance
  url_open,         // 2: the custom-scheme URL-open facility
  url_opener,       // 3: the system URL opener
  updater,          // 4: the update client
  dialogs,          // 5: the message-dialog service
  window_state,     // 6: the window-state store
};

inline constexpr std::array<ServiceSlot, 6> kServiceOrder{
    ServiceSlot::single_instance, ServiceSlot::url_open, ServiceSlot::url_opener,
    ServiceSlot::updater,         ServiceSlot::dialogs,  ServiceSlot::window_state};

std::string_view slot_name(ServiceSlot slot);

enum class StartOutcome { go_on, handed_off };

struct Service {
  // Before the shell exists: the probe, settings checks, reading files. An error fails the build.
  std::function<Result<StartOutcome>(const config::AppConfig&)> start;
  // Once the shell exists, before the loop runs.
  std::function<void(const config::AppHandle&)> attach;
  // When the loop has ended, before the process exits.
  std::function<void(const config::AppHandle&)> stop;
};

class ServiceRegistry {
 public:
  // One service per slot; the slot, not the call order, fixes when it starts.
  void add(ServiceSlot slot, Service service);

  // Starts every registered service in slot order; stops at the first that hands off or fails.
  [[nodiscard]] Result<StartOutcome> start_all(const config::AppConfig& config);
  // Attaches every service to the application; stop_all() later stops them for it.
  void attach_all(const config::AppHandle& app);
  // Once: a second call (an exit clean-up that already ran) does nothing.
  void stop_all();

 private:
  std::optional<config::AppHandle> app_;
  std::array<std::optional<Service>, kServiceOrder.size()> slots_;
};

}  // namespace vantro::app
