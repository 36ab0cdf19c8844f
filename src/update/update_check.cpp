#include "update/update_check.hpp"

namespace vantro::update {

// Placeholder until the routine lands: no run is started.
void start_update_schedule(const app::AppHandle&) {}
void run_update_check(const app::AppHandle&, bool) {}

}  // namespace vantro::update
