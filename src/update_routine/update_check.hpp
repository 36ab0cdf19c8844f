#pragma once
// The application's update routine: the schedule and one update run with its alerts, on top of
// the update client. Runs and the schedule are tasks of the application's asynchronous runtime;
// a handle without a runtime starts nothing.
#include <chrono>

#include "config/app_handle.hpp"
#include "update/run_request.hpp"

namespace vantro::update {

inline constexpr std::chrono::seconds kFirstScheduledRun{20};
inline constexpr std::chrono::seconds kScheduleInterval{21'600};

// Starts the schedule (first run 20 s after set-up, then every 6 hours counted from the start of
// each run) and returns at once. UI thread; once, as the last action of set-up.
void start_update_schedule(const app::AppHandle& app);

// Starts one update run in the background and returns at once; the caller never learns the
// outcome. Any thread, while the application runs.
void run_update_check(const app::AppHandle& app, bool interactive);

// What a run makes its client from, taken from the configuration.
ClientRequest client_request_for(const app::AppConfig& config);

}  // namespace vantro::update
