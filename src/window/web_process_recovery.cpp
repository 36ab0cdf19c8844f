/*
 * Decides what the main window loads after its web process ends, and carries that out.
 * on_terminated hands the time of the previous end and the committed URL to decide_recovery, which
 * picks the page or the notice; the load is then queued on the shell. The notice carries the page
 * it stands for in its own URL, so page_stopped_url writes what notice_reload_target later reads.
 * That page is checked against the navigation policy before it is written and again when it is
 * read, with the portfolio as the fallback. The time of the last end is the one state kept between
 * calls.
 */
#include "window/web_process_recovery.hpp"

#include "common/diagnostics.hpp"
#include "url/form_urlencoded.hpp"
#include "window/main_window.hpp"

namespace vantro::window {
namespace {

constexpr std::string_view kReloadKey = "reload";

std::string portfolio(const NavigationSettings& settings) {
  return std::string(settings.service_origin) + "/portfolio";
}

std::string_view reason_text(shell::WebProcessEnd reason) {
  switch (reason) {
    case shell::WebProcessEnd::crashed:
      return "crashed";
    case shell::WebProcessEnd::exceeded_memory:
      return "exceeded the engine's memory limit";
    case shell::WebProcessEnd::terminated_by_program:
      return "terminated by the program";
  }
  // Reached for a value that matches no case, so the report still reads as a sentence.
  return "ended";
}

// A URL as a diagnostics line may hold it: no query, no fragment (either can hold a sign-in
// code).
std::string without_query(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return "(no page)";
  parsed->set_query(std::nullopt);
  parsed->set_fragment(std::nullopt);
  return parsed->href();
}

bool is_notice(const url::Url& url) {
  // The query is left out of the test, so the notice is recognised whatever page it names.
  return url.scheme() == shell::Shell::local_scheme() && url.hostname() == "localhost" &&
         url.pathname() == kPageStoppedPath;
}

runtime::TimePoint now_of(const app::AppHandle& app) {
  return app.runtime() ? app.runtime()->now() : runtime::Clock::now();
}

}  // namespace

std::string page_to_reload(const NavigationSettings& settings, std::string_view committed_url) {
  auto parsed = url::Url::parse(committed_url);
  if (!parsed || !decide_navigation(settings, *parsed).allow) return portfolio(settings);
  // The notice's own process ended: it stands for the same page as before.
  if (is_notice(*parsed)) {
    // Without this step, a notice whose own process ended could be wrapped in a second notice,
    // with "reload" naming the notice instead of the page.
    if (auto target = notice_reload_target(settings, committed_url)) return *target;
  }
  return parsed->href();
}

RecoveryStep decide_recovery(const NavigationSettings& settings,
                             std::optional<runtime::TimePoint> previous_end, runtime::TimePoint now,
                             std::string_view committed_url) {
  std::string page = page_to_reload(settings, committed_url);
  // The bound is inclusive and counts from the end just before. With ends at 0 s, 30 s and 61 s,
  // the second shows the notice and the third, 31 s later, reloads.
  if (previous_end && now - *previous_end <= kRepeatedEndWindow) {
    return {RecoveryStep::Kind::show_notice, page_stopped_url(page)};
  }
  return {RecoveryStep::Kind::reload, std::move(page)};
}

std::string page_stopped_url(std::string_view page) {
  // Form encoding keeps the page's own separators inside the one member: a page query of x=1&y=2
  // is written as x%3D1%26y%3D2 and reads back whole.
  return std::string(shell::Shell::local_origin()) + std::string(kPageStoppedPath) + "?" +
         url::serialize_form_urlencoded({{std::string(kReloadKey), std::string(page)}});
}

std::optional<std::string> notice_reload_target(const NavigationSettings& settings,
                                                std::string_view url) {
  auto parsed = url::Url::parse(url);
  if (!parsed || !is_notice(*parsed)) return std::nullopt;
  for (const auto& [name, value] : url::parse_form_urlencoded(parsed->query().value_or(""))) {
    if (name != kReloadKey) continue;
    // Only a page of the web: the notice's URL can be written by any page that may navigate
    // the window, and must not become a way to run a script or reach another local page.
    auto target = url::Url::parse(value);
    if (target && target->scheme() == "https" && decide_navigation(settings, *target).allow) {
      return target->href();
    }
    // The first "reload" member settles it: when its page is refused, a later duplicate is not
    // tried and the portfolio is used.
    break;
  }
  return portfolio(settings);
}

void WebProcessRecovery::on_terminated(const shell::WebProcessTermination& termination) {
  if (termination.label != kMainWindow) return;
  const NavigationSettings settings = NavigationSettings::from(app_.config());
  const runtime::TimePoint now = now_of(app_);
  RecoveryStep step = decide_recovery(settings, last_end_, now, termination.committed_url);
  // Stored only after decide_recovery has read the old value; set earlier, each end would lie 0 s
  // after itself and show the notice.
  last_end_ = now;
  // Worked out again for the report, because step.url may be the notice's URL instead of the
  // page's.
  const std::string page = page_to_reload(settings, termination.committed_url);
  report_silent_failure("the page's web process",
                        std::string(reason_text(termination.reason)) + " on " +
                            without_query(termination.committed_url) +
                            (step.kind == RecoveryStep::Kind::reload
                                 ? "; loading " + without_query(page) + " again"
                                 : "; it ended twice within 30 s, showing the notice"));
  // Not from inside the engine's signal: the load starts once it has returned.
  app_.shell().dispatch([app = app_, target = std::move(step.url)] {
    shell::Shell& shell = app.shell();
    if (!shell.has_window(kMainWindow)) return;
    if (auto parsed = url::Url::parse(target)) (void)shell.navigate(kMainWindow, *parsed);
  });
}

void reload_main_window(const app::AppHandle& app) {
  shell::Shell& shell = app.shell();
  if (!shell.has_window(kMainWindow)) return;
  auto current = shell.current_url(kMainWindow);
  if (current) {
    // Pages other than the notice give nullopt and fall through to the shell's own reload, which
    // on the notice would only load the notice again.
    if (auto target = notice_reload_target(NavigationSettings::from(app.config()), *current)) {
      if (auto parsed = url::Url::parse(*target)) (void)shell.navigate(kMainWindow, *parsed);
      return;
    }
  }
  (void)shell.reload(kMainWindow);
}

}  // namespace vantro::window
