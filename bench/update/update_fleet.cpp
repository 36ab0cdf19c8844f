// The update feed and the release downloads at the scale of every installation: a simulation of
// a fleet (one million by default) over a working week, with a release published at a given hour,
// for today's client and with each measure the client takes against the peaks.
//
//   update_fleet [--installations N] [--publish-day D] [--publish-hour H] [--rollout-hours R]
//                [--feed-capacity REQUESTS_PER_SECOND_PER_MILLION] [--seed S]
//
// The fleet, in one time zone (the sharpest peaks): half are desktops switched on at the morning
// login (normal around 8:45, 45 minutes either way) and off in the evening, a quarter of them on
// at the weekend too; 35 % are laptops whose program runs all week, asleep from the evening
// (normal around 18:30, 90 minutes) to the morning (normal around 8:30, 45 minutes); 15 % never
// sleep. Every program checks 20 s after its start and on its period. A run that finds the
// release downloads it (120 MB by default) and asks; 30 % restart at once, the others at their
// next start, and until then today's client downloads the release again at every check. The
// feed's server answers at most --feed-capacity requests a second per million installations
// (120 by default, a little under today's peak) and sheds the rest with 503
// and a Retry-After of 1 to 12 hours. Three days run before the measured week, so the periods'
// phases are those of a fleet that has been running for a while.
//
// Figures per scenario: the busiest minute of feed requests (503s included) and of release
// bytes, as per-second averages over that minute; the hours from publication until 50 % and 99 %
// of the installations have the release on disk; all release bytes of the week.
//
// The decisions are the client's own functions: the rollout rule (feed.hpp) and the schedule's
// constants (update_check.hpp); the sleep rule is the runtime's (a period counted on the boot
// clock, a run that fell due during a sleep 30 s after the wake).
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "update/feed.hpp"
#include "update_routine/update_check.hpp"

namespace {

using vantro::update::Rollout;
using vantro::update::rollout_admits;

constexpr double kHour = 3600, kDay = 86400;
constexpr double kWarmUp = 3 * kDay;  // simulated before the measured week
constexpr double kWeek = 7 * kDay;
constexpr double kPeriod = std::chrono::duration<double>(vantro::update::kScheduleInterval).count();
constexpr double kFirstRun = std::chrono::duration<double>(vantro::update::kFirstScheduledRun).count();
constexpr double kAfterWake = std::chrono::duration<double>(vantro::update::kAfterWake).count();
constexpr double kMaxPhase = 3600;

struct Measures {
  const char* name;
  bool conditional = false;   // ETag/304, and no second download of a release already on disk
  bool retry_after = false;   // the schedule waits for the feed's Retry-After
  bool phase_spread = false;  // the period moves by a stable 0-60 min offset after the first run
  bool rollout = false;       // the release is phased in over --rollout-hours
  bool sleep_counts = false;  // the period counts the machine's sleep
};

struct Options {
  std::uint32_t installations = 1'000'000;
  int publish_day = 1;  // 0 = Monday of the measured week
  double publish_hour = 9;
  double rollout_hours = 72;
  // Requests per second the feed's server answers, per million installations: a little under
  // today's peak, so the shedding and Retry-After come into play.
  double feed_capacity = 120;
  double release_bytes = 120e6;
  double restart_at_once = 0.3;
  std::uint64_t seed = 1;
};

enum class Kind : std::uint8_t { desktop, laptop, always_on };

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
// The same person behaves the same way in every scenario: draws depend on (installation, what,
// day) only.
double uniform(std::uint64_t seed, std::uint32_t id, std::uint32_t what, std::int32_t day = 0) {
  return static_cast<double>(mix(seed ^ mix((std::uint64_t{id} << 24) ^ (std::uint64_t{what} << 12) ^
                                            static_cast<std::uint64_t>(day + 1000))) >> 11) /
         9007199254740992.0;
}
double normal(std::uint64_t seed, std::uint32_t id, std::uint32_t what, std::int32_t day) {
  const double u1 = std::max(uniform(seed, id, what, day), 1e-12);
  const double u2 = uniform(seed, id, what + 1, day);
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

enum class Ev : std::uint8_t { power_on, power_off, sleep, wake, check };
struct Event {
  double t;
  std::uint32_t id;
  Ev ev;
  std::uint32_t gen;
  bool operator>(const Event& o) const { return t > o.t; }
};

struct Install {
  Kind kind;
  bool awake = false, running = false, first_run_pending = true;
  bool on_disk = false, running_new = false, knows_new_feed = false, due_at_wake = false;
  std::uint32_t gen = 0;       // invalidates checks planned before a sleep, shutdown or restart
  double remaining = -1;       // awake seconds left of the period while asleep (steady clock)
  double next_check = 0;
  double retry_not_before = -1;
};

struct Figures {
  double peak_feed = 0, peak_bytes = 0, h50 = -1, h99 = -1, total_bytes = 0;
  double peak_feed_at = 0, peak_bytes_at = 0;  // hours into the week
};

Figures simulate(const Options& o, const Measures& m) {
  const std::uint32_t n = o.installations;
  const double t0 = -kWarmUp, t_end = kWeek;
  const double publish = o.publish_day * kDay + o.publish_hour * kHour;
  const auto wall_of = [](double t) {
    return std::chrono::sys_seconds(std::chrono::seconds(1772409600 + static_cast<long long>(t)));
  };
  const Rollout rollout{wall_of(publish), o.rollout_hours};

  std::vector<Install> fleet(n);
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> queue;
  const std::size_t minutes = static_cast<std::size_t>(kWeek / 60) + 1;
  std::vector<double> feed(minutes, 0), bytes(minutes, 0);
  std::vector<double> served_in_minute(static_cast<std::size_t>((t_end - t0) / 60) + 2, 0);
  std::vector<double> updated_at;
  updated_at.reserve(n);
  std::mt19937_64 rng(o.seed * 7919 + 17);
  std::uniform_real_distribution<double> unit(0, 1);

  auto day_of = [](double t) { return static_cast<std::int32_t>(std::floor(t / kDay)); };
  auto weekend = [&](std::int32_t day) { return ((day % 7) + 7) % 7 >= 5; };
  auto plan_check = [&](std::uint32_t id, double t) {
    fleet[id].next_check = t;
    queue.push({t, id, Ev::check, fleet[id].gen});
  };
  auto phase = [&](std::uint32_t id) { return m.phase_spread ? uniform(o.seed, id, 90) * kMaxPhase : 0.0; };
  auto launch = [&](std::uint32_t id, double t) {
    Install& in = fleet[id];
    in.running = true;
    in.first_run_pending = true;
    in.running_new = in.on_disk;
    ++in.gen;
    in.remaining = -1;
    double first = t + kFirstRun;
    if (m.retry_after && in.retry_not_before > first) first = in.retry_not_before;
    plan_check(id, first);
  };
  // The next day's morning (login or wake) and evening for desktops and laptops.
  auto plan_day = [&](std::uint32_t id, std::int32_t day) {
    const Install& in = fleet[id];
    const double base = day * kDay;
    if (in.kind == Kind::desktop) {
      double on, length;
      if (weekend(day)) {
        if (uniform(o.seed, id, 10, day) > 0.25) return;
        on = 11 * kHour + 2 * kHour * normal(o.seed, id, 11, day);
        length = 3 * kHour;
      } else {
        on = 8.75 * kHour + 0.75 * kHour * normal(o.seed, id, 13, day);
        length = 8.5 * kHour + kHour * normal(o.seed, id, 15, day);
      }
      // Bounds the normal's tails never reach in practice: a bound that cuts them piles the
      // tail onto one minute.
      on = std::clamp(on, 4 * kHour, 20 * kHour);
      length = std::clamp(length, 1 * kHour, 11 * kHour);
      queue.push({base + on, id, Ev::power_on, 0});
      queue.push({base + on + length, id, Ev::power_off, 0});
    } else if (in.kind == Kind::laptop) {
      double wake, sleep;
      if (weekend(day)) {
        if (uniform(o.seed, id, 20, day) > 0.5) return;
        wake = 12 * kHour + kHour * normal(o.seed, id, 21, day);
        sleep = wake + 2 * kHour;
      } else {
        wake = 8.5 * kHour + 0.75 * kHour * normal(o.seed, id, 23, day);
        sleep = 18.5 * kHour + 1.5 * kHour * normal(o.seed, id, 25, day);
      }
      wake = std::clamp(wake, 4 * kHour, 18 * kHour);
      sleep = std::clamp(sleep, wake + kHour, 23.9 * kHour);
      queue.push({base + wake, id, Ev::wake, 0});
      queue.push({base + sleep, id, Ev::sleep, 0});
    }
  };

  for (std::uint32_t id = 0; id < n; ++id) {
    const double k = uniform(o.seed, id, 1);
    Install& in = fleet[id];
    in.kind = k < 0.5 ? Kind::desktop : k < 0.85 ? Kind::laptop : Kind::always_on;
    if (in.kind == Kind::always_on) {
      // Running for a long time already: the period's phase is anywhere.
      in.awake = in.running = true;
      in.first_run_pending = false;
      plan_check(id, t0 + uniform(o.seed, id, 2) * kPeriod);
    } else if (in.kind == Kind::laptop) {
      // The program started some time ago; its period is at a random point of awake time.
      in.running = true;
      in.first_run_pending = false;
      in.remaining = uniform(o.seed, id, 3) * kPeriod;
    }
    for (std::int32_t day = day_of(t0); day <= day_of(t_end); ++day) plan_day(id, day);
  }

  while (!queue.empty()) {
    const Event e = queue.top();
    queue.pop();
    if (e.t >= t_end) break;
    Install& in = fleet[e.id];
    switch (e.ev) {
      case Ev::power_on:
        in.awake = true;
        launch(e.id, e.t);
        break;
      case Ev::power_off:
        in.awake = in.running = false;
        ++in.gen;
        break;
      case Ev::sleep:
        if (!in.awake) break;
        in.awake = false;
        // Today's period waits on the steady clock, which stops in the sleep: keep what is
        // left. The boot clock's timer stays where it is and rings at the wake if due.
        if (!m.sleep_counts && in.remaining < 0) {
          in.remaining = std::max(0.0, in.next_check - e.t);
          ++in.gen;
        }
        break;
      case Ev::wake:
        if (in.awake) break;
        in.awake = true;
        if (!m.sleep_counts) {
          plan_check(e.id, e.t + std::max(0.0, in.remaining));
          in.remaining = -1;
        } else if (in.due_at_wake) {
          in.due_at_wake = false;
          plan_check(e.id, e.t + kAfterWake);
        } else if (in.remaining >= 0) {  // the warm-up's laptops: their first period
          plan_check(e.id, e.t + in.remaining);
          in.remaining = -1;
        }
        break;
      case Ev::check: {
        if (e.gen != in.gen || !in.running) break;
        if (!in.awake) {
          // Only the boot clock's timer rings in a sleep: it is late at the wake, and the run
          // comes 30 s after it.
          in.due_at_wake = true;
          break;
        }
        const bool first = in.first_run_pending;
        in.first_run_pending = false;
        double next = e.t + kPeriod + (first ? phase(e.id) : 0.0);
        if (e.t >= 0) feed[static_cast<std::size_t>(e.t / 60)] += 1;
        double& served = served_in_minute[static_cast<std::size_t>((e.t - t0) / 60)];
        if (o.feed_capacity > 0 && served >= o.feed_capacity * n / 1e6 * 60) {
          // Shed: 503 with Retry-After.
          const double wait = kHour + unit(rng) * 11 * kHour;
          if (m.retry_after) {
            in.retry_not_before = e.t + wait;
            next = std::max(next, in.retry_not_before);
          }
          plan_check(e.id, next);
          break;
        }
        served += 1;
        plan_check(e.id, next);
        if (e.t < publish || in.running_new) break;
        // A 304: the feed the client already read. Once its release is on disk, nothing more.
        const bool unchanged = m.conditional && in.knows_new_feed;
        in.knows_new_feed = true;
        if (unchanged && in.on_disk) break;
        if (m.rollout && !rollout_admits(rollout, uniform(o.seed, e.id, 80), wall_of(e.t))) break;
        if (e.t >= 0) bytes[static_cast<std::size_t>(e.t / 60)] += o.release_bytes;
        if (!in.on_disk) {
          in.on_disk = true;
          updated_at.push_back(e.t - publish);
        }
        if (unit(rng) < o.restart_at_once) launch(e.id, e.t);
        break;
      }
    }
  }

  if (std::getenv("UPDATE_FLEET_PROFILE")) {
    std::string line = std::string(m.name) + ":";
    for (int h = 72; h < 96; ++h) {  // Thursday, hour by hour: the busiest minute of each hour
      double top = 0;
      for (int i = h * 60; i < h * 60 + 60; ++i) top = std::max(top, feed[static_cast<std::size_t>(i)] / 60);
      line += " " + std::to_string(static_cast<int>(top));
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  Figures f;
  for (std::size_t i = 0; i < minutes; ++i) {
    if (feed[i] / 60 > f.peak_feed) {
      f.peak_feed = feed[i] / 60;
      f.peak_feed_at = static_cast<double>(i) / 60;
    }
    if (bytes[i] / 60 > f.peak_bytes) {
      f.peak_bytes = bytes[i] / 60;
      f.peak_bytes_at = static_cast<double>(i) / 60;
    }
    f.total_bytes += bytes[i];
  }
  std::sort(updated_at.begin(), updated_at.end());
  auto share = [&](double p) {
    const std::size_t need = static_cast<std::size_t>(std::ceil(p * n));
    return updated_at.size() >= need ? updated_at[need - 1] / kHour : -1;
  };
  f.h50 = share(0.5);
  f.h99 = share(0.99);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (k == "--installations") o.installations = static_cast<std::uint32_t>(v);
    else if (k == "--publish-day") o.publish_day = static_cast<int>(v);
    else if (k == "--publish-hour") o.publish_hour = v;
    else if (k == "--rollout-hours") o.rollout_hours = v;
    else if (k == "--feed-capacity") o.feed_capacity = v;
    else if (k == "--seed") o.seed = static_cast<std::uint64_t>(v);
    else {
      std::fprintf(stderr, "update_fleet: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  const std::vector<Measures> scenarios = {
      {"today's client"},
      {"+ conditional feed requests", true},
      {"+ Retry-After honoured", false, true},
      {"+ period spread (0-60 min)", false, false, true},
      {"+ phased rollout", false, false, false, true},
      {"+ period counts sleep", false, false, false, false, true},
      {"all measures", true, true, true, true, true},
      {"all but the sleep rule", true, true, true, true, false},
  };
  std::vector<Figures> figures(scenarios.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < scenarios.size(); ++i)
    threads.emplace_back([&, i] { figures[i] = simulate(o, scenarios[i]); });
  for (auto& t : threads) t.join();

  std::printf("%u installations; release published on day %d at %.1f h; rollout %.0f h; feed "
              "capacity %.0f requests/s per million\n\n",
              o.installations, o.publish_day, o.publish_hour, o.rollout_hours, o.feed_capacity);
  // When a peak came: day of the week (Mon = 0) and hour.
  auto when = [](double hours) {
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    char text[32];
    const int d = static_cast<int>(hours / 24);
    std::snprintf(text, sizeof text, "%s %05.2f", days[d % 7], hours - 24 * d);
    return std::string(text);
  };
  std::printf("%-30s %15s %-10s %17s %-10s %8s %8s %11s\n", "client", "peak feed req/s", "at",
              "peak release MB/s", "at", "50 % (h)", "99 % (h)", "release TB");
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const Figures& f = figures[i];
    std::printf("%-30s %15.0f %-10s %17.0f %-10s %8.1f %8.1f %11.1f\n", scenarios[i].name,
                f.peak_feed, when(f.peak_feed_at).c_str(), f.peak_bytes / 1e6,
                when(f.peak_bytes_at).c_str(), f.h50, f.h99, f.total_bytes / 1e12);
  }
  const Figures& today = figures[0];
  const Figures& all = figures[6];
  std::printf("\nall measures against today's: feed peak %.2f (goal <= 0.50), release peak %.2f "
              "(goal <= 0.20), 99 %% after %.1f h (goal <= %.0f h)\n",
              all.peak_feed / today.peak_feed, all.peak_bytes / today.peak_bytes, all.h99,
              o.rollout_hours + 24);
  return 0;
}
