#pragma once
// The application's update routine: the schedule and one update run with its alerts, on top of
// the update client.
#include "config/app_handle.hpp"

namespace vantro::update {

// Starts the schedule (first run 20 s after set-up, then every 6 hours counted from the start of
// each run) and returns at once. UI thread; once, as the last action of set-up.
void start_update_schedule(const app::AppHandle& app);

// Starts one update run in the background and returns at once; the caller never learns the
// outcome. Any thread.
void run_update_check(const app::AppHandle& app, bool interactive);

}  // namespace vantro::update
