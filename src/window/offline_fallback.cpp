/*
 * Swaps a failed main-window load for the local offline page and leaves that page when the network
 * returns. A failure is filtered by window, frame, error kind and URL; one that passes is reported
 * and answered by a load queued on the shell. No flag records that the offline page is up: the
 * retry reads the window's current URL and acts on its scheme.
 */
#include "window/offline_fallback.hpp"

#include "common/diagnostics.hpp"
#include "window/main_window.hpp"

namespace vantro::window {
namespace {

bool is_local(std::string_view url_text) {
  auto parsed = url::Url::parse(url_text);
  return parsed && parsed->scheme() == shell::Shell::local_scheme();
}

}  // namespace

bool shows_offline_page(const NavigationSettings& settings, const shell::LoadFailure& failure) {
  if (failure.label != kMainWindow || !failure.main_frame) return false;
  if (failure.kind != shell::LoadErrorKind::network) return false;
  auto target = url::Url::parse(failure.url);
  // Without the scheme test, a failed load of a local page that the policy allows could be
  // answered by loading a local page again.
  if (!target || target->scheme() != "https") return false;
  return decide_navigation(settings, *target).allow;
}

std::string offline_page_url() {
  return std::string(shell::Shell::local_origin()) + "/";
}

bool handle_load_failure(const config::AppHandle& app, const shell::LoadFailure& failure) {
  if (!shows_offline_page(NavigationSettings::from(app.config()), failure)) return false;
  // Origin and path only: the query and fragment can hold a sign-in code.
  auto target = url::Url::parse(failure.url);
  // target needs no check here: shows_offline_page returned true only after parsing the same text.
  report_silent_failure("page load", failure.reason + ": " + target->origin() + target->pathname() +
                                         "; showing the offline page");
  // Not from inside the engine's failure signal: the load is started once it has returned.
  app.shell().dispatch([app] {
    shell::Shell& shell = app.shell();
    // Checked when the queued load runs, as the window may have gone since the failure.
    if (!shell.has_window(kMainWindow)) return;
    if (auto page = url::Url::parse(offline_page_url())) (void)shell.navigate(kMainWindow, *page);
  });
  return true;
}

void retry_after_network_back(const config::AppHandle& app) {
  shell::Shell& shell = app.shell();
  if (!shell.has_window(kMainWindow)) return;
  auto current = shell.current_url(kMainWindow);
  if (!current || !is_local(*current)) return;
  if (auto start = url::Url::parse(app.config().service_origin + "/portfolio")) {
    (void)shell.navigate(kMainWindow, *start);
  }
}

}  // namespace vantro::window
