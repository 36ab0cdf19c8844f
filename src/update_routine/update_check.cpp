#include "update_routine/update_check.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "common/diagnostics.hpp"
#include "runtime/async_runtime.hpp"
#include "update/update_state.hpp"
#include "update_routine/client_factory.hpp"
#include "update_routine/update_alerts.hpp"

namespace vantro::update_routine {
namespace {

// The restart host a prompt's answer restarts through. It reaches the shell only while the
// runtime lives: an answer that comes after the loop has ended does not touch the freed shell,
// and restart_app then relaunches at once.
class GuardedRestartHost final : public update::RestartHost {
 public:
  GuardedRestartHost(runtime::Lifetime life, update::RestartHost& host)
      : life_(std::move(life)), host_(host) {}
  bool is_ui_thread() const override {
    bool ui = false;
    (void)life_.use([&] { ui = host_.is_ui_thread(); });
    return ui;
  }
  [[nodiscard]] Result<void> request_exit(int code) override {
    Result<void> asked = fail(ErrorKind::cancelled, "the application has ended");
    (void)life_.use([&] { asked = host_.request_exit(code); });
    return asked;
  }
  // Not inside use(): the clean-up shuts the runtime down, which closes the lifetime itself.
  void run_exit_cleanup() override {
    if (life_.alive()) host_.run_exit_cleanup();
  }

 private:
  runtime::Lifetime life_;
  update::RestartHost& host_;
};

// A handle without a factory of its own uses the program's.
update::UpdateClientFactory& clients_of(const config::AppHandle& app) {
  update::UpdateClientFactory* own = app.update_clients();
  return own ? *own : program_update_clients();
}

// What the schedule keeps for the life of the process: whether this launch has already said
// that a release waits for an administrator's approval, and where the runs keep their state.
struct ScheduleState {
  std::atomic<bool> told_awaiting_approval{false};
  std::filesystem::path state_file;
};

void start_run(const config::AppHandle& app, bool interactive,
               std::shared_ptr<ScheduleState> schedule);

void present(const config::AppHandle& app, const runtime::Lifetime& life,
             const update::RunResult& result, bool interactive, ScheduleState* schedule) {
  // One line for every failed run, so the cause the alert never names is on record; the menu's
  // run says so besides its alert.
  if (!result.failure.empty())
    report_silent_failure(interactive ? "update check" : "scheduled update run",
                          without_url_queries(result.failure));
  // Once per launch: every later scheduled run finds the same release waiting.
  if (result.outcome == update::RunOutcome::awaiting_approval && schedule &&
      schedule->told_awaiting_approval.exchange(true))
    return;
  auto alert = alert_for(result, interactive, app.config().version);
  if (!alert) return;
  shell::DialogCompletion completion = [](std::string) {};
  if (result.outcome == update::RunOutcome::awaiting_approval) {
    // "Install" is the user asking: a run like a menu check's, which asks for the approval.
    completion = [app, life](std::string chosen) {
      if (chosen != kInstall) return;
      (void)life.use([&] { start_run(app, true, nullptr); });
    };
  } else if (result.outcome == update::RunOutcome::update_ready) {
    completion = [life, host = app.restart_host(),
                  clients = &clients_of(app)](std::string chosen) {
      if (chosen != kRestartNow || !host || !life.alive()) return;
      GuardedRestartHost guarded(life, *host);
      clients->restart_app(guarded);
    };
  }
  app.shell().show_message_dialog(std::move(*alert), std::move(completion));
}

void schedule_run_at(const config::AppHandle& app, runtime::TimePoint when, bool first,
                     std::shared_ptr<ScheduleState> state);

// One scheduled run, due at planned. Decides on the worker thread of the timer; the run itself is
// a task of its own.
void scheduled_run(const config::AppHandle& app, runtime::TimePoint planned, bool first,
                   std::shared_ptr<ScheduleState> state) {
  runtime::AsyncRuntime& rt = *app.runtime();
  const runtime::TimePoint now = rt.now();
  // Woken late: the machine slept through the time (the runtime's clock counts the sleep). The
  // run comes a little after the wake, once the network is likely back, not at the wake itself.
  if (now - planned > kWakeLateness) {
    schedule_run_at(app, now + kAfterWake, first, std::move(state));
    return;
  }
  const update::UpdateState kept = update::UpdateStateFile(state->state_file).load();
  // The feed asked to be left alone until then (Retry-After): the schedule waits.
  if (kept.retry_not_before) {
    const auto wall = std::chrono::floor<std::chrono::seconds>(rt.wall_now());
    if (*kept.retry_not_before > wall) {
      schedule_run_at(app, now + (*kept.retry_not_before - wall), first, std::move(state));
      return;
    }
  }
  start_run(app, false, state);
  // Counted from the start of this run, whatever it takes: the run is a task of its own. After
  // the first run the period moves by this installation's own offset, so installations that
  // started together do not keep asking together.
  const auto next = now + kScheduleInterval + (first ? kept.phase_offset : std::chrono::seconds(0));
  schedule_run_at(app, next, false, std::move(state));
}

void schedule_run_at(const config::AppHandle& app, runtime::TimePoint when, bool first,
                     std::shared_ptr<ScheduleState> state) {
  app.runtime()->spawn_at(when, [app, when, first, state] { scheduled_run(app, when, first, state); });
}

void start_run(const config::AppHandle& app, bool interactive,
               std::shared_ptr<ScheduleState> schedule) {
  runtime::AsyncRuntime* rt = app.runtime();
  if (!rt) return;
  // Taken now, on the caller's thread: the run itself holds no reference into the configuration
  // and reaches the shell only through its lifetime.
  auto request = client_request_for(app.config());
  request.may_ask_administrator = interactive;
  // A run waits on the network without a time-out and blocks while it installs: a thread of its
  // own, so a stuck run holds up neither the schedule nor the next run.
  rt->spawn_blocking([app, interactive, life = rt->lifetime(), request = std::move(request),
                      schedule = std::move(schedule)] {
    update::RunResult result;
    update::UpdateClientFactory* clients = nullptr;
    if (!life.use([&] { clients = &clients_of(app); })) return;
    result = clients->run(request, interactive);
    (void)life.use([&] { present(app, life, result, interactive, schedule.get()); });
  });
}

}  // namespace

update::ClientRequest client_request_for(const config::AppConfig& config) {
  update::ClientRequest request;
  request.settings = update::UpdateSettings{config.update_endpoints, config.update_public_key};
  request.current_version = config.version;
  request.bundle_identifier = config.identifier;
  request.extra_ca_pem = config.extra_ca_pem;
  return request;
}

void start_update_schedule(const config::AppHandle& app) {
  if (!app.runtime()) return;
  auto state = std::make_shared<ScheduleState>();
  state->state_file = clients_of(app).state_file(client_request_for(app.config()));
  schedule_run_at(app, app.runtime()->now() + kFirstScheduledRun, true, std::move(state));
}

void run_update_check(const config::AppHandle& app, bool interactive) {
  start_run(app, interactive, nullptr);
}

}  // namespace vantro::update_routine
