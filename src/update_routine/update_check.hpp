#pragma once
// The application's update routine: the schedule and one update run with its alerts, on top of
// the update client. Runs and the schedule are tasks of the application's asynchronous runtime;
// a handle without a runtime starts nothing.
#include <chrono>

#include "config/app_handle.hpp"
#include "update_routine/client_factory.hpp"

namespace vantro::update {

inline constexpr std::chrono::seconds kFirstScheduledRun{20};
inline constexpr std::chrono::seconds kScheduleInterval{21'600};
// A scheduled run whose timer rings more than kWakeLateness late fell due while the machine
// slept; it runs kAfterWake later, so within a minute of the wake.
inline constexpr std::chrono::seconds kWakeLateness{60};
inline constexpr std::chrono::seconds kAfterWake{30};

// Starts the schedule and returns at once: the first run 20 s after set-up, the second 6 hours
// plus this installation's phase offset (0 to 60 minutes, drawn once and kept) after the first
// started, then every 6 hours counted from the start of each run. The hours count the machine's
// sleep; a run that fell due during one comes within a minute of the wake. A run is never
// started before the time the feed named in a Retry-After. UI thread; once, as the last action
// of set-up.
void start_update_schedule(const app::AppHandle& app);

// Starts one update run in the background and returns at once; the caller never learns the
// outcome. Any thread, while the application runs.
void run_update_check(const app::AppHandle& app, bool interactive);

// What a run makes its client from, taken from the configuration.
ClientRequest client_request_for(const app::AppConfig& config);

}  // namespace vantro::update
