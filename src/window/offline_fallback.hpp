#pragma once
// The offline page in place of the engine's error: a page of the service or of a partner that
// cannot be reached for a network reason is replaced by the program's own offline notice (the
// local origin's one page), whose "Try again" goes back to the service. A load the network
// stack gave up on (a name server or a peer that never answered) counts as such a failure even
// where it ends cancelled, as nobody asked for that. Certificate failures, refused navigations
// and loads stopped or replaced keep the engine's handling: a refusal stays a refusal.
#include <string>

#include "config/app_handle.hpp"
#include "shell/shell.hpp"
#include "window/navigation_policy.hpp"

namespace vantro::window {

// Whether the failure shows the offline page: a top-level load of the main window, failed for a
// network reason, of a URL the navigation policy keeps in the window over https (the service
// and its partners).
bool shows_offline_page(const NavigationSettings& settings, const shell::LoadFailure& failure);

// Where the offline page is loaded from.
std::string offline_page_url();

// The main window's load-failure hook. UI thread. When the failure shows the offline page it
// leaves one stderr line and loads the page once the engine's signal is over; returns whether
// it did.
bool handle_load_failure(const app::AppHandle& app, const shell::LoadFailure& failure);

// When the network is back, a main window on the offline page tries ServiceOrigin +
// "/portfolio" again, as its button would. UI thread.
void retry_after_network_back(const app::AppHandle& app);

}  // namespace vantro::window
