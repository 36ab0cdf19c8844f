// The update routine: the schedule in virtual time, the outcome of a run and its alert (with the
// real client against a loopback feed), restarts, overlapping runs and shutdown.
#include "update_routine/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "craft.hpp"
#include "harness.hpp"
#include "https_server.hpp"
#include "runtime/virtual_clock.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support.hpp"
#include "update/update_state.hpp"
#include "update_routine/update_alerts.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// Drives update runs from their start to the alert, first with scripted clients and then with real
// ones that download from a local HTTPS server. A test starts a run through the schedule or by a
// direct call, waits for the runtime to go idle, and then reads what the shell, the client factory
// and the other fakes recorded. In the routine tests the schedule's time moves only when the
// virtual clock is advanced, while the work is done on real threads, so waits also have real-time
// limits. Gates hold a run at a chosen step, which makes overlap and shutdown repeatable. The last
// tests cover the runtime on its steady clock and the schedule's place in application start-up.
constexpr auto kIdle = std::chrono::seconds(60);  // generous: only a hung run reaches it

// Expected texts are written out here and not taken from the program, so a change of wording there
// fails these tests.
const std::string kCheckFailed = "Couldn't check for updates. Check your connection and try again.";
const std::string kInstallFailed = "The update didn't download. Try again later.";
// A whole alert in the form describe() gives. The two constants above are only the message part
// and get their title and "(OK)" where they are compared.
const std::string kAwaitingApproval =
    "Update ready to install | Vantro 2.0.0 is ready to install with an administrator's "
    "approval. | [Install] [Later]";

// Takes the version as it should be displayed: for a feed that says "v2.0.0" the caller passes
// "2.0.0".
std::string ready_text(const std::string& version) {
  return "Vantro " + version + " is ready. Restart now to use it, or it opens next time.";
}

// One alert as the shell received it: title, message, buttons ("" for the shell's own "OK").
std::string describe(const shell::HeadlessDialog& d) {
  // For example, title "Update", message "Text" and no buttons give "Update | Text | (OK)".
  std::string out = d.dialog.title + " | " + d.dialog.message + " |";
  if (d.dialog.buttons.empty()) out += " (OK)";
  for (const auto& b : d.dialog.buttons) out += " [" + b + "]";
  // Added only for a style other than info, so an expected text without this suffix also checks
  // that the alert is informational.
  if (d.dialog.style != shell::DialogStyle::info) out += " (not informational)";
  return out;
}

std::vector<std::string> alerts(const shell::HeadlessShell& shell) {
  std::vector<std::string> out;
  for (const auto& d : shell.dialogs()) out.push_back(describe(d));
  return out;
}

// A door a fake step waits at until the test opens it.
class Gate {
 public:
  // The arrival is counted and announced before the caller blocks, so wait_for_waiting() can see
  // it while the door is still shut. The count is never lowered: it tells how many have come, not
  // how many are still there.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // The door stays open for good, so callers that arrive later are counted and pass straight
  // through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until n callers are at the door.
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    // Returns false when kIdle runs out, so callers assert on it and do not hang.
    return changed_.wait_for(lock, kIdle, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Steps of a run, scripted per test; records the time each client was made.
class FakeClients final : public UpdateClientFactory {
 public:
  std::function<Result<std::optional<AvailableUpdate>>(int run)> on_check = [](int) {
    return Result<std::optional<AvailableUpdate>>(std::nullopt);
  };
  runtime::VirtualClock* clock = nullptr;
  fs::path state;

  fs::path state_file(const ClientRequest&) override { return state; }
  Result<std::unique_ptr<UpdateSession>> create(const ClientRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (clock) created_at_.push_back(clock->now());
    return std::make_unique<Session>(*this, static_cast<int>(requests_.size()) - 1);
  }
  void restart_app(RestartHost& host) override {
    restarts_.fetch_add(1);
    last_exit_request_ = host.request_exit(kRestartExitCode).has_value();
  }

  // Hands out a copy made under the lock, since a worker may be appending while the test looks.
  std::vector<ClientRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<runtime::TimePoint> created_at() {
    std::lock_guard lock(mutex_);
    return created_at_;
  }
  int restarts() const { return restarts_.load(); }
  bool last_exit_request() const { return last_exit_request_.load(); }

 private:
  struct Session final : UpdateSession {
    Session(FakeClients& owner, int run) : owner(owner), run(run) {}
    // Runs without holding the factory's mutex, so a check blocked at a gate does not keep another
    // run from creating its client. The session refers back to the factory, which must therefore
    // outlive it.
    Result<std::optional<AvailableUpdate>> check() override { return owner.on_check(run); }
    Result<ArchiveFile> download(const AvailableUpdate&) override {
      // A few bytes are enough, because install() below accepts any archive without looking at it.
      return ArchiveFile::from_bytes("tar", fs::temp_directory_path());
    }
    Result<void> install(const AvailableUpdate&, const ArchiveFile&) override { return {}; }
    FakeClients& owner;
    int run;
  };
  std::mutex mutex_;
  std::vector<ClientRequest> requests_;
  std::vector<runtime::TimePoint> created_at_;
  std::atomic<int> restarts_{0};
  std::atomic<bool> last_exit_request_{false};
};

struct RecordingRestartHost final : RestartHost {
  bool is_ui_thread() const override { return false; }
  Result<void> request_exit(int code) override {
    codes.push_back(code);
    return {};
  }
  void run_exit_cleanup() override { ++cleanups; }
  // These fields have no lock, so read them only when no run or answer can still be calling the
  // host.
  std::vector<int> codes;
  int cleanups = 0;
};

// Sets the version and nothing else, which is all that the scripted download and install need.
AvailableUpdate release_of(std::string version) {
  AvailableUpdate u;
  u.version = std::move(version);
  return u;
}

// A headless shell, the configuration, a runtime on virtual time and a client factory.
class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = std::move(*shell::HeadlessShell::create());
    config_ = *app::AppConfig::create(app::product_settings());
    clients_.clock = &clock_;
    clients_.state = state_dir_ / "update-state.json";
    // This installation's draws, as the first run would have kept them.
    UpdateStateFile(clients_.state).update([](UpdateState& s) { s.phase_offset = kPhase; });
  }
  static constexpr std::chrono::seconds kPhase{17 * 60};
  void TearDown() override { runtime_.shutdown(); }
  app::AppHandle handle(UpdateClientFactory* clients) {
    return app::AppHandle(config_, *shell_, &restart_host_, &runtime_, clients);
  }
  void settle() { ASSERT_TRUE(runtime_.wait_idle(kIdle)); }
  // Runs are tasks of their own; a run that is meant to stay blocked cannot be waited out.
  bool wait_for_requests(std::size_t n) {
    for (int i = 0; i < 1200 && clients_.requests().size() < n; ++i)
      std::this_thread::sleep_for(25ms);
    return clients_.requests().size() == n;
  }

  ScratchDir state_dir_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  app::AppConfig config_;
  runtime::VirtualClock clock_;
  // Four workers on the virtual clock. The clock is declared first because the runtime is given
  // its address and must be destroyed before it.
  runtime::AsyncRuntime runtime_{runtime::AsyncRuntime::Options{4, &clock_}};
  FakeClients clients_;
  RecordingRestartHost restart_host_;
};

// ---- the schedule -------------------------------------------------------------------------

TEST_F(RoutineTest, ScheduleRunsAt20SecondsThenEverySixHoursFromEachStart) {
  // The first run hangs in its check for longer than the interval: the next still starts on
  // time, counted from the first one's start, and both are silent.
  Gate first_run;
  clients_.on_check = [&](int run) -> Result<std::optional<AvailableUpdate>> {
    if (run == 0) first_run.wait();
    return fail(ErrorKind::network, "offline");
  };
  const auto start = clock_.now();
  start_update_schedule(handle(&clients_));
  EXPECT_TRUE(clients_.requests().empty());
  EXPECT_EQ(clock_.next_deadline(), start + 20s);

  clock_.advance(19s);
  settle();
  EXPECT_TRUE(clients_.requests().empty()) << "a run before 20 s";
  clock_.advance(1s);
  ASSERT_TRUE(first_run.wait_for_waiting(1));
  // Still in its check: the next run is due 6 hours (and this installation's phase offset) after
  // this one started, not after it ends.
  EXPECT_EQ(clock_.next_deadline(), start + 20s + kScheduleInterval + kPhase);
  clock_.advance(kScheduleInterval + kPhase - 1s);
  EXPECT_EQ(clients_.requests().size(), 1u) << "the second run came early";
  clock_.advance(1s);
  ASSERT_TRUE(wait_for_requests(2));
  clock_.advance(kScheduleInterval);
  ASSERT_TRUE(wait_for_requests(3));
  first_run.open();
  settle();

  EXPECT_EQ(clients_.created_at(),
            (std::vector<runtime::TimePoint>{start + 20s, start + 20s + kScheduleInterval + kPhase,
                                             start + 20s + 2 * kScheduleInterval + kPhase}));
  EXPECT_TRUE(shell_->dialogs().empty()) << "a scheduled run that failed said so";
  EXPECT_EQ(clock_.pending(), 1u);  // the next one
}

// The period counts the machine's sleep: a laptop asleep through its check runs it within a
// minute of waking, once (not once per period slept through), and the next comes 6 hours after.
TEST_F(RoutineTest, ACheckThatFellDueDuringSleepRunsWithinAMinuteOfWaking) {
  const auto start = clock_.now();
  start_update_schedule(handle(&clients_));
  clock_.advance(20s);
  ASSERT_TRUE(wait_for_requests(1));
  clock_.advance(2h);
  clock_.sleep_for(18h);  // past three due times
  const auto woke = clock_.now();
  settle();
  EXPECT_EQ(clients_.requests().size(), 1u) << "nothing runs at the instant of waking";
  clock_.advance(59s);
  ASSERT_TRUE(wait_for_requests(2));
  settle();
  // The run's start, as the schedule counts the next period from it (a run's client is made on
  // a thread of its own, after the clock has moved on).
  ASSERT_TRUE(clock_.next_deadline());
  const auto ran = *clock_.next_deadline() - kScheduleInterval;
  EXPECT_GT(ran, woke);
  EXPECT_LE(ran - woke, 1min);
  EXPECT_LT(start, woke);
  EXPECT_EQ(clock_.pending(), 1u);
  // Awake all along: no such delay.
  clock_.advance(kScheduleInterval - 29s);
  ASSERT_TRUE(wait_for_requests(3));
  EXPECT_EQ(clock_.next_deadline(), ran + 2 * kScheduleInterval);
}

// A feed that asked to be left alone (Retry-After, kept by the runs) holds the schedule back until
// then, the first run after a start included; the user's own check asks at once.
TEST_F(RoutineTest, TheScheduleWaitsForTheFeedsRetryAfter) {
  const auto wall = std::chrono::floor<std::chrono::seconds>(clock_.wall_now());
  UpdateStateFile(clients_.state).update([&](UpdateState& s) { s.retry_not_before = wall + 10h; });
  const auto start = clock_.now();
  start_update_schedule(handle(&clients_));
  run_update_check(handle(&clients_), true);
  ASSERT_TRUE(wait_for_requests(1));
  clock_.advance(20s);
  settle();
  EXPECT_EQ(clock_.next_deadline(), start + 10h);
  clock_.advance(10h - 21s);
  settle();
  EXPECT_EQ(clients_.requests().size(), 1u) << "a scheduled run before the feed's time";
  clock_.advance(1s);
  ASSERT_TRUE(wait_for_requests(2));
  EXPECT_EQ(clients_.created_at().back(), start + 10h);
  // A wish that has passed holds nothing back.
  EXPECT_EQ(clock_.next_deadline(), start + 10h + kScheduleInterval + kPhase);
}

TEST_F(RoutineTest, NothingStartsWithoutARuntimeOrAfterShutdown) {
  // This handle has neither a runtime nor a client factory, so both calls have to return without
  // doing anything.
  app::AppHandle bare(config_, *shell_);
  start_update_schedule(bare);
  run_update_check(bare, true);
  EXPECT_EQ(clock_.pending(), 0u);

  // Here the timer really is set, and shutdown comes before it is due. Advancing to its time, and
  // then asking for a run directly, must both lead to nothing.
  start_update_schedule(handle(&clients_));
  runtime_.shutdown();
  clock_.advance(kFirstScheduledRun);
  run_update_check(handle(&clients_), true);
  settle();
  EXPECT_TRUE(clients_.requests().empty());
  EXPECT_TRUE(shell_->dialogs().empty());
}

// ---- one run's client and alert ---------------------------------------------------------------

TEST_F(RoutineTest, ClientIsMadeFromTheConfiguration) {
  run_update_check(handle(&clients_), false);
  settle();
  ASSERT_EQ(clients_.requests().size(), 1u);
  // A copy, because requests() returns a temporary vector and a reference to its element would
  // dangle after this line.
  const ClientRequest r = clients_.requests()[0];
  EXPECT_EQ(r.settings.endpoints, config_.update_endpoints);
  EXPECT_EQ(r.settings.public_key, config_.update_public_key);
  EXPECT_EQ(r.current_version, "1.0.2");
  EXPECT_EQ(r.bundle_identifier, "com.pelmora.desktop");
}

TEST(UpdateAlerts, VersionsAreShownCanonically) {
  // A leading "v" is dropped, while pre-release and build parts stay. The up-to-date message names
  // the running version: with "9.9.9" in the result and "v1.2.3-rc.1" running, it says 1.2.3-rc.1.
  const struct {
    RunResult result;
    std::string running;
    std::string message;
  } cases[] = {
      {{RunOutcome::update_ready, "v2.0.0"}, "1.0.2", ready_text("2.0.0")},
      {{RunOutcome::update_ready, "1.0.3-beta.1+b.7"}, "1.0.2", ready_text("1.0.3-beta.1+b.7")},
      {{RunOutcome::up_to_date, ""}, "1.0.2", "You have the latest version (1.0.2)."},
      {{RunOutcome::up_to_date, "9.9.9"},
       "v1.2.3-rc.1",
       "You have the latest version (1.2.3-rc.1)."},
      {{RunOutcome::approval_missing, "v2.0.0"},
       "1.0.2",
       "Vantro 2.0.0 needs an administrator's approval to install. It was not installed."},
  };
  for (const auto& c : cases) {
    auto alert = alert_for(c.result, true, c.running);
    ASSERT_TRUE(alert) << c.message;
    EXPECT_EQ(alert->message, c.message);
  }
}

TEST(UpdateAlerts, FailureLinesKeepNoUrlQuery) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET https://h.example/latest.json?key=abc failed",
       "GET https://h.example/latest.json?… failed"},
      {"at https://h.example/a#frag, then", "at https://h.example/a?… then"},
      {"a path /opt/vantro?x stays", "a path /opt/vantro?x stays"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_url_queries(in), out) << in;
}

// ---- the outcome table, on the real client ----------------------------------------------------

// Makes real UpdateClients for a scratch bundle, with the test CA, the OS seam and a process
// runner the test controls.
class ScratchClients final : public UpdateClientFactory {
 public:
  fs::path bundle, temp, home, cache, state;
  std::string ca_pem;
  OsOps* os = nullptr;
  CommandRunner* runner = nullptr;
  // Makes create() fail before there is a client, which stands for a machine where none can be
  // built.
  bool refuse_creation = false;
  std::atomic<int> restarts{0};

  Result<std::unique_ptr<UpdateSession>> create(const ClientRequest& request) override {
    if (refuse_creation) return fail(ErrorKind::platform, "no HTTPS client");
    ClientOptions options;
    options.extra_ca_pem = ca_pem;
    options.temp_dir = temp;
    options.home_dir = home;
    options.cache_dir = cache;
    options.may_ask_administrator = request.may_ask_administrator;
    options.exchange_helper = "/nonexistent/vantro-exchange";
    options.os_ops = os;
    options.runner = runner;
    options.state_file = state;
    options.user_asked = request.may_ask_administrator;
    auto client = UpdateClient::create(request.settings,
                                       make_identity(request.current_version, "linux", "x86_64",
                                                     request.bundle_identifier, bundle / "vantro"),
                                       options);
    if (!client) return std::unexpected(client.error());
    return make_client_session(std::move(*client));
  }
  void restart_app(RestartHost&) override { restarts.fetch_add(1); }
  fs::path state_file(const ClientRequest&) override { return state; }
};

struct AnswerProcesses final : CommandRunner {
  std::atomic<int> pkexec_status{0};
  std::atomic<int> pkexec_calls{0};
  Result<CommandOutcome> run(const std::vector<std::string>& argv,
                             const CommandInput& = {}) override {
    if (!argv.empty() && argv[0] == "pkexec") {
      ++pkexec_calls;
      return CommandOutcome{pkexec_status, ""};
    }
    return CommandOutcome{0, ""};
  }
};

// Makes exchanges and moves fail with EACCES when asked to, and records how many exchanges of
// the bundle ran at once.
struct GuardedOs final : OsOps {
  std::atomic<bool> deny_moves{false};
  // An installation the user may not write, as a package's is (the tests run as root, whom
  // access(2) never refuses).
  std::atomic<bool> deny_access{false};
  int access(const char* path, int mode) override {
    // Only questions about write permission are refused; other modes get the system's real answer.
    if (deny_access && (mode & W_OK)) {
      errno = EACCES;
      return -1;
    }
    return OsOps::access(path, mode);
  }
  std::atomic<int> in_flight{0}, most_at_once{0}, exchanges{0};
  int exchange(const char* a, const char* b) override {
    // Fails as the system call would, with -1 and errno set, and before any counting, so
    // `exchanges` leaves out denied attempts.
    if (deny_moves) {
      errno = EACCES;
      return -1;
    }
    const int now = ++in_flight;
    int seen = most_at_once.load();
    // Raises the maximum without a lock. A failed compare_exchange_weak reloads `seen`, and the
    // loop ends once the stored value is at least `now`: with 1 stored and now = 2 it writes 2,
    // and if another thread has already written 2 it stops.
    while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
    }
    // Long enough for a second install, were it let through, to arrive at the same point.
    std::this_thread::sleep_for(20ms);
    const int rc = OsOps::exchange(a, b);
    --in_flight;
    ++exchanges;
    return rc;
  }
  int rename(const char* from, const char* to) override {
    // Denied together with exchange(), so an install cannot get round the refusal by renaming the
    // folders instead.
    if (deny_moves) {
      errno = EACCES;
      return -1;
    }
    return OsOps::rename(from, to);
  }
};

class RealRunTest : public RoutineTest {
 protected:
  static void SetUpTestSuite() { trust_ = std::make_unique<SuiteTrust>(); }
  static void TearDownTestSuite() { trust_.reset(); }

  void SetUp() override {
    RoutineTest::SetUp();
    server_ = std::make_unique<HttpsServer>(trust_->certs);
    config_.update_endpoints = {server_->origin() + "/downloads/linux/latest.json"};
    config_.update_public_key = trust_->keys.public_text;
    clients_real_.bundle = scratch_ / "apps" / "Vantro";
    clients_real_.temp = scratch_ / "tmp";
    clients_real_.home = scratch_ / "home";
    clients_real_.cache = scratch_ / "cache";
    clients_real_.state = scratch_ / "state" / "update-state.json";
    clients_real_.ca_pem = trust_->certs.ca_pem;
    clients_real_.os = &os_;
    clients_real_.runner = &processes_;
    fs::create_directories(clients_real_.temp);
    fs::create_directories(clients_real_.home);
    reset_bundle();
  }

  void reset_bundle(bool marked = true) {
    // Removes the whole folder, so the share directory of an earlier install cannot make the next
    // bundle look new.
    fs::remove_all(clients_real_.bundle);
    write_file(clients_real_.bundle / "vantro", "old");
    // The install goes ahead only in a folder with this marker, so passing false gives a bundle
    // that the client refuses to replace.
    if (marked) write_file(clients_real_.bundle / ".vantro-bundle", "com.pelmora.desktop\n");
  }
  // Looks at both the program's content and the absence of `share`, which only a release brings,
  // so a half-finished replacement does not count as old.
  bool bundle_is_old() const {
    return read_file(clients_real_.bundle / "vantro") == "old" &&
           !fs::exists(clients_real_.bundle / "share");
  }
  std::string installed_version() const {
    return read_file(clients_real_.bundle / "share" / "VERSION");
  }

  // Publishes a release archive of version `archive_version`, announced as `feed_version`, and
  // returns the feed. tamper flips a byte after signing; platform names the feed's key.
  std::string publish(const std::string& feed_version, const std::string& archive_version,
                      bool tamper = false, const std::string& platform = "linux-x86_64-app") {
    std::string archive = craft_archive(honest_bundle(archive_version));
    const fs::path file = scratch_ / ("release-" + archive_version + ".tar.gz");
    write_file(file, archive);
    const std::string sig = sign_file(trust_->keys, file, "version:" + archive_version);
    if (tamper) archive[archive.size() / 2] ^= 0x40;
    server_->answer("/dl/release.tar.gz", {200, archive, "application/octet-stream"});
    return json{
        {"version", feed_version},
        {"platforms",
         {{platform, {{"url", server_->origin() + "/dl/release.tar.gz"}, {"signature", sig}}}}}}
        .dump();
  }
  void feed(Answer answer) { server_->answer("/downloads/linux/latest.json", std::move(answer)); }

  static inline std::unique_ptr<SuiteTrust> trust_;
  ScratchDir scratch_;
  std::unique_ptr<HttpsServer> server_;
  ScratchClients clients_real_;
  GuardedOs os_;
  AnswerProcesses processes_;
};

TEST_F(RealRunTest, OutcomeTable) {
  enum Bundle { kOld, kNew };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string interactive_alert;  // "" when even an interactive run shows nothing
    bool silent_shows = false;      // only Update ready
    Bundle after = kOld;
    std::string silent_alert;  // what a silent run shows instead, when it shows another
    int pkexec_calls = 0;      // of the interactive run; a silent run never asks
  };
  const std::string up_to_date = "No update | You have the latest version (1.0.2). | (OK)";
  const std::string check_failed = "Update | " + kCheckFailed + " | (OK)";
  const std::string install_failed = "Update | " + kInstallFailed + " | (OK)";
  const std::string ready = "Update ready | " + ready_text("2.0.0") + " | [Restart now] [Later]";
  const std::string approval_missing =
      "Update | Vantro 2.0.0 needs an administrator's approval to install. It was not installed. "
      "| (OK)";
  const std::string awaiting = kAwaitingApproval;
  // Rows leave out trailing fields that keep their defaults: no alert from a silent run, the old
  // bundle still in place and no pkexec call.
  const std::vector<Case> cases = {
      {"the client cannot be made", [&] { clients_real_.refuse_creation = true; }, check_failed},
      {"no endpoint", [&] { config_.update_endpoints.clear(); }, check_failed},
      {"no network", [&] { config_.update_endpoints = {"https://localhost:1/latest.json"}; },
       check_failed},
      {"no release for this machine",
       [&] {
         // The feed is valid and newer but lists only a darwin build, so the check itself fails
         // and the user is not told that the version is current.
         feed({200, publish("2.0.0", "2.0.0", false, "darwin-x86_64-app")});
       },
       check_failed},
      {"204",
       [&] {
         feed({204, ""});
       },
       up_to_date},
      {"an older release",
       [&] {
         feed({200, publish("1.0.1", "1.0.1")});
       },
       up_to_date},
      {"the same release",
       [&] {
         // The feed says "v1.0.2" and the running version is "1.0.2": the two must compare as
         // equal, or the release would be installed over itself.
         feed({200, publish("v1.0.2", "1.0.2")});
       },
       up_to_date},
      {"a newer release installs",
       [&] {
         feed({200, publish("v2.0.0", "2.0.0")});
       },
       ready, true, kNew},
      {"a bad signature",
       [&] {
         feed({200, publish("2.0.0", "2.0.0", true)});
       },
       install_failed},
      {"a failed download",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         // Has to follow publish(), which sets a good answer for the same path.
         server_->answer("/dl/release.tar.gz", {404, "gone", "text/plain"});
       },
       install_failed},
      {"a refused install (not this application's folder)",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         // Undoes the marked bundle that the loop put in place just before.
         reset_bundle(false);
       },
       install_failed},
      {"a refused administrator authorisation",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         // The access check still passes here, so the refusal is met only when the files are
         // moved. The cases with deny_access are refused earlier, by the check for write
         // permission.
         os_.deny_moves = true;
         processes_.pkexec_status = 126;
       },
       approval_missing, false, kOld, awaiting, 1},
      {"a helper that refused the release",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         os_.deny_moves = true;
         processes_.pkexec_status = 1;
       },
       install_failed, false, kOld, awaiting, 1},
      // The scripted pkexec approves without replacing anything: what counts is the alert.
      {"an installation the user may not write, approved",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         // pkexec_status is left at 0, so the run believes the install was done and offers the
         // restart, although the bundle on disk stays old.
         os_.deny_access = true;
       },
       ready, true, kOld, awaiting, 1},
      {"an installation the user may not write, no agent",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         os_.deny_access = true;
         processes_.pkexec_status = 127;
       },
       approval_missing, true, kOld, awaiting, 1},
  };
  // Some cases clear or replace the endpoints, so the server's address is kept to be put back
  // before each run.
  const auto endpoints = config_.update_endpoints;
  for (const auto& c : cases) {
    for (bool interactive : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (interactive ? ", interactive" : ", silent"));
      config_.update_endpoints = endpoints;
      clients_real_.refuse_creation = false;
      os_.deny_moves = false;
      os_.deny_access = false;
      processes_.pkexec_status = 0;
      processes_.pkexec_calls = 0;
      // Comes before arrange(), because a case may replace the bundle or change a switch that was
      // just reset.
      reset_bundle();
      c.arrange();
      shell_->clear_effects();
      // Dialogs already listed at this point are cut from the comparison below, so only this run's
      // alerts count.
      const std::size_t before = shell_->dialogs().size();

      run_update_check(handle(&clients_real_), interactive);
      settle();

      auto shown = alerts(*shell_);
      shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
      std::vector<std::string> expected;
      if (interactive) {
        // silent_alert is looked at before silent_shows because some cases set both. An approved
        // install shows "Update ready" to an interactive run, but a silent one may only say that
        // the update awaits approval.
        expected.push_back(c.interactive_alert);
      } else if (!c.silent_alert.empty()) {
        expected.push_back(c.silent_alert);
      } else if (c.silent_shows) {
        expected.push_back(c.interactive_alert);
      }
      EXPECT_EQ(shown, expected);
      // The expected number belongs to the interactive run. A silent one must reach zero even
      // where the same install needs an administrator.
      EXPECT_EQ(processes_.pkexec_calls.load(), interactive ? c.pkexec_calls : 0);
      if (c.after == kNew) {
        EXPECT_EQ(installed_version(), "2.0.0");
      } else {
        EXPECT_TRUE(bundle_is_old()) << "the installed application changed";
      }
      // That case removed the marker itself. The text must stay identical to the case's name
      // above, or the check below would fail for it.
      if (std::string(c.name) != "a refused install (not this application's folder)") {
        EXPECT_TRUE(fs::exists(clients_real_.bundle / ".vantro-bundle"));
      }
      // Holds for failed runs as well: whatever the outcome, a run clears its working folder.
      EXPECT_TRUE(fs::is_empty(clients_real_.temp)) << "temporary directories left behind";
    }
  }
}

TEST_F(RealRunTest, RestartNowRestartsLaterDoesNotAndTheNextRunInstallsAgain) {
  feed({200, publish("2.0.0", "2.0.0")});
  run_update_check(handle(&clients_real_), false);
  settle();
  ASSERT_EQ(shell_->dialogs().size(), 1u);
  // Dialogs are answered by their position in the shell's list, counted from 0.
  shell_->answer_dialog(0, "Later");
  EXPECT_EQ(clients_real_.restarts.load(), 0);

  // The running version is still 1.0.2: the same release is new again, installed again.
  write_file(clients_real_.bundle / "share" / "VERSION", "touched");
  run_update_check(handle(&clients_real_), true);
  settle();
  ASSERT_EQ(shell_->dialogs().size(), 2u);
  EXPECT_EQ(describe(shell_->dialogs()[1]),
            "Update ready | " + ready_text("2.0.0") + " | [Restart now] [Later]");
  // VERSION was overwritten with "touched" before this run, so "2.0.0" can be back only if the
  // bundle was really replaced a second time.
  EXPECT_EQ(installed_version(), "2.0.0");
  shell_->answer_dialog(1, "Restart now");
  EXPECT_EQ(clients_real_.restarts.load(), 1);
}

TEST_F(RealRunTest, TwoRunsSideBySideEachAlertAndInstallOneAtATime) {
  feed({200, publish("2.0.0", "2.0.0")});
  run_update_check(handle(&clients_real_), true);
  run_update_check(handle(&clients_real_), false);
  settle();
  const std::string ready = "Update ready | " + ready_text("2.0.0") + " | [Restart now] [Later]";
  // Both alerts read the same, so it does not matter which run finishes first.
  EXPECT_EQ(alerts(*shell_), (std::vector<std::string>{ready, ready}));
  // Two exchanges show that neither run skipped its install because of the other; the next check
  // shows that they took turns.
  EXPECT_EQ(os_.exchanges.load(), 2);
  EXPECT_EQ(os_.most_at_once.load(), 1) << "two installs replaced the bundle at the same time";
  EXPECT_EQ(installed_version(), "2.0.0");
  EXPECT_TRUE(fs::is_empty(clients_real_.temp));
}

// A package's installation: the schedule downloads and verifies once, says so once per launch
// and never asks for an administrator on its own; "Install" asks, with the kept release.
TEST_F(RealRunTest, ScheduleOnAnInstallationTheUserMayNotWriteAsksOnceAndInstallsWhenAsked) {
  feed({200, publish("2.0.0", "2.0.0")});
  os_.deny_access = true;
  auto downloads = [&] {
    int n = 0;
    for (const auto& r : server_->requests()) n += r.path == "/dl/release.tar.gz";
    return n;
  };
  start_update_schedule(handle(&clients_real_));
  clock_.advance(kFirstScheduledRun);
  settle();
  EXPECT_EQ(alerts(*shell_), (std::vector<std::string>{kAwaitingApproval}));
  EXPECT_EQ(downloads(), 1);
  clock_.advance(kScheduleInterval);
  settle();
  clock_.advance(kScheduleInterval);
  settle();
  EXPECT_EQ(alerts(*shell_).size(), 1u) << "told again in the same launch";
  EXPECT_EQ(downloads(), 1) << "the verified release waiting was downloaded again";
  EXPECT_EQ(processes_.pkexec_calls.load(), 0) << "a scheduled run asked for an administrator";
  EXPECT_TRUE(bundle_is_old());

  // A kept release that no longer matches the feed's signature is fetched again.
  for (const auto& e : fs::directory_iterator(clients_real_.cache)) write_file(e.path(), "junk");
  shell_->answer_dialog(0, "Install");
  settle();
  EXPECT_EQ(processes_.pkexec_calls.load(), 1);
  EXPECT_EQ(downloads(), 2);
  ASSERT_EQ(alerts(*shell_).size(), 2u);
  EXPECT_EQ(alerts(*shell_)[1],
            "Update ready | " + ready_text("2.0.0") + " | [Restart now] [Later]");

  // Current again (the feed has nothing newer): the kept release is let go.
  feed({204, ""});
  run_update_check(handle(&clients_real_), false);
  settle();
  EXPECT_TRUE(fs::is_empty(clients_real_.cache));
}

// A run that fails leaves one line on stderr naming what failed and why, never a URL's query; a
// menu check's alert still names no cause.
TEST_F(RealRunTest, AFailedScheduledRunLeavesOneStderrLine) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string why;
  };
  const Case cases[] = {
      {"no network",
       [&] { config_.update_endpoints = {"https://localhost:1/latest.json?token=secret"}; },
       "the check failed: request failed"},
      {"a failed download",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         server_->answer("/dl/release.tar.gz", {404, "gone", "text/plain"});
       },
       "the download failed: the download answered HTTP 404: https://localhost:"},
      {"a refused release",
       [&] {
         feed({200, publish("2.0.0", "2.0.0")});
         reset_bundle(false);
       },
       "the install failed: "},
  };
  const auto endpoints = config_.update_endpoints;
  for (const Case& c : cases) {
    for (bool interactive : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interactive ? ", interactive" : ", silent"));
      config_.update_endpoints = endpoints;
      reset_bundle();
      c.arrange();
      ::testing::internal::CaptureStderr();
      run_update_check(handle(&clients_real_), interactive);
      settle();
      const std::string err = ::testing::internal::GetCapturedStderr();
      const std::string prefix =
          std::string(interactive ? "vantro: update check: " : "vantro: scheduled update run: ") +
          c.why;
      EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    }
  }
}

// ---- restart, overlap and shutdown with scripted steps ----------------------------------------

TEST_F(RoutineTest, RestartNowAsksTheLoopToEndWithTheRestartCode) {
  clients_.on_check = [](int) -> Result<std::optional<AvailableUpdate>> {
    return release_of("1.0.3");
  };
  run_update_check(handle(&clients_), false);
  settle();
  ASSERT_EQ(shell_->dialogs().size(), 1u);
  shell_->answer_dialog(0, "Restart now");
  EXPECT_EQ(clients_.restarts(), 1);
  EXPECT_TRUE(clients_.last_exit_request());
  // The code is passed by the fake's restart_app(), so this shows that the answer reached the
  // factory together with the host from the handle.
  EXPECT_EQ(restart_host_.codes, std::vector<int>{kRestartExitCode});
}

TEST_F(RoutineTest, OverlappingMenuChecksEachGetTheirOwnAlert) {
  // The first check is still waiting for the feed when the second finishes.
  Gate slow;
  clients_.on_check = [&](int run) -> Result<std::optional<AvailableUpdate>> {
    if (run == 0) {
      slow.wait();
      return fail(ErrorKind::network, "offline");
    }
    return std::nullopt;
  };
  run_update_check(handle(&clients_), true);
  // Also fixes the numbering: the second check starts only when the first is at the gate, so run 0
  // is certainly the one that waits.
  ASSERT_TRUE(slow.wait_for_waiting(1));
  run_update_check(handle(&clients_), true);
  // The second run finishes while the first still waits.
  for (int i = 0; i < 600 && shell_->dialogs().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(alerts(*shell_),
            std::vector<std::string>{"No update | You have the latest version (1.0.2). | (OK)"});
  slow.open();
  settle();
  // Alerts come in the order in which the runs finish, so the check that was started first is
  // listed last.
  EXPECT_EQ(alerts(*shell_),
            (std::vector<std::string>{"No update | You have the latest version (1.0.2). | (OK)",
                                      "Update | " + kCheckFailed + " | (OK)"}));
}

TEST_F(RoutineTest, ShutdownDoesNotWaitForARunAndTheRunNeverTouchesTheShellAfterIt) {
  Gate network;
  clients_.on_check = [&](int) -> Result<std::optional<AvailableUpdate>> {
    network.wait();
    return release_of("1.0.3");
  };
  run_update_check(handle(&clients_), true);
  ASSERT_TRUE(network.wait_for_waiting(1));
  runtime_.shutdown();  // returns although the run is stuck in its check
  // The application frees its shell at exit; the run, let go afterwards, must not reach it
  // (the sanitizer build turns a touch into a failure).
  shell_.reset();
  network.open();
  // The run still ends: its worker is let go.
  EXPECT_TRUE(runtime_.wait_idle(kIdle));
}

TEST_F(RoutineTest, AnAnswerAfterShutdownDoesNotRestart) {
  clients_.on_check = [](int) -> Result<std::optional<AvailableUpdate>> {
    return release_of("1.0.3");
  };
  run_update_check(handle(&clients_), false);
  settle();
  // The dialog is still open at this point. Answering it afterwards must neither reach the client
  // factory nor ask the host to exit.
  runtime_.shutdown();
  shell_->answer_dialog(0, "Restart now");
  EXPECT_EQ(clients_.restarts(), 0);
  EXPECT_TRUE(restart_host_.codes.empty());
}

// ---- the runtime on the steady clock
// -------------------------------------------------------------

TEST(AsyncRuntime, SteadyTimersFireOnAWorkerAndShutdownCancelsTheRest) {
  // One worker, and a blocking task that never lets go of its thread until the end: the timer
  // still fires.
  runtime::AsyncRuntime rt(runtime::AsyncRuntime::Options{1, nullptr});
  Gate stuck;
  // Takes a thread for as long as the gate is shut. The timer below can fire only if blocking
  // tasks do not use up the single worker.
  rt.spawn_blocking([&] { stuck.wait(); });
  ASSERT_TRUE(stuck.wait_for_waiting(1));
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  std::thread::id where;
  rt.spawn_at(rt.now() + 10ms, [&] {
    std::lock_guard lock(m);
    fired = true;
    where = std::this_thread::get_id();
    cv.notify_all();
  });
  std::atomic<bool> late{false};
  // Not due for an hour, so it is still pending at shutdown, which has to drop it.
  rt.spawn_at(rt.now() + std::chrono::hours(1), [&] { late = true; });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kIdle, [&] { return fired; }));
  }
  EXPECT_NE(where, std::this_thread::get_id());
  // Returns while the blocking task is still stuck at its gate.
  rt.shutdown();
  // Work offered after shutdown is dropped, whichever way it comes. All the attempts set the same
  // flag, so one check catches any that still ran.
  rt.spawn([&] { late = true; });
  rt.spawn_blocking([&] { late = true; });
  EXPECT_FALSE(rt.lifetime().alive());
  EXPECT_FALSE(rt.lifetime().use([&] { late = true; }));
  EXPECT_FALSE(late.load());
  // The gate, the mutex and the flags are destroyed before the runtime, so the task is let go and
  // waited for while they still exist.
  stuck.open();
  EXPECT_TRUE(rt.wait_idle(kIdle));
}

// ---- the schedule as set-up starts it -----------------------------------------------------------

TEST(UpdateScheduleStartup, SetUpStartsTheScheduleLastAndOnlyWithAWindow) {
  for (bool window_fails : {false, true}) {
    SCOPED_TRACE(window_fails ? "window fails" : "window made");
    runtime::VirtualClock clock;
    FakeClients clients;
    ::vantro::testing::AppRun run;
    run.clock = &clock;
    run.update_clients = &clients;
    // Replaces the application's services with none, so the only timers on the clock can be the
    // schedule's.
    run.services = [](app::ServiceRegistry&, const app::Launch&) {};
    if (window_fails)
      run.configure = [](shell::HeadlessShell& s) {
        s.fail_on(shell::HeadlessFault::create_window);
      };
    // 99 is a value neither count should have, so a script that never ran cannot look like a
    // correct result.
    std::size_t timers_at_setup = 99;
    std::size_t runs_after_20s = 99;
    run.script = [&](shell::HeadlessShell& s) {
      timers_at_setup = clock.pending();
      EXPECT_TRUE(s.has_window("main"));  // the schedule came after the window
      // Waits afterwards for up to 600 × 50 ms = 30 s of real time, since advancing the clock
      // starts the run on another thread and does not wait for it.
      clock.advance(kFirstScheduledRun);
      // The run is a task of its own; its (silent) end is all there is to wait for.
      for (int i = 0; i < 600 && clients.requests().empty(); ++i) std::this_thread::sleep_for(50ms);
      runs_after_20s = clients.requests().size();
    };
    run.run();
    if (window_fails) {
      EXPECT_EQ(run.exit_status, 1);
      // Set-up stopped at the window, so no timer may be left on the clock. The two counts are not
      // compared here, as they mean something only if the script ran.
      EXPECT_EQ(clock.pending(), 0u) << "the schedule started without a window";
      EXPECT_TRUE(clients.requests().empty());
    } else {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(timers_at_setup, 1u);
      EXPECT_EQ(runs_after_20s, 1u);
    }
  }
}

}  // namespace
}  // namespace vantro::update
