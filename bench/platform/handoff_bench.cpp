// Second-launch handoff: time from exec of a second launch to its exit, for the real program
// and for a minimal C client that writes the same bytes, interleaved in the same run.
//
//   handoff_bench [--runs N] [--vantro PATH] [--client PATH] [--probe PATH]
//
// The bench itself plays the running instance: it listens at the product's socket path, so no
// window toolkit or display is needed. It refuses to start when something already listens
// there (a real instance would receive the bench's launches).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/handoff_directory.hpp"
#include "platform/handoff_message.hpp"
#include "platform/single_instance.hpp"

extern char** environ;

namespace {

using namespace vantro::platform;
using clock_type = std::chrono::steady_clock;

struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<HandoffMessage> messages;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= count; });
  }
};

// Spawns argv, waits for it; returns the elapsed microseconds, or nullopt when it did not exit 0.
std::optional<double> time_launch(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  auto start = clock_type::now();
  pid_t pid;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::nullopt;
  auto elapsed = std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return elapsed;
}

struct Series {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> samples;
  std::optional<HandoffMessage> first_message;

  double median() const {
    auto s = samples;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[s.size() / 2];
  }
  double percentile(double p) const {
    auto s = samples;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[std::min(s.size() - 1, static_cast<std::size_t>(p * s.size()))];
  }
};

std::string self_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  std::string vantro, client = self_dir() + "/handoff_min_client",
                      probe = self_dir() + "/handoff_probe_only";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs")
      runs = std::atoi(argv[i + 1]);
    else if (flag == "--vantro")
      vantro = argv[i + 1];
    else if (flag == "--client")
      client = argv[i + 1];
    else if (flag == "--probe")
      probe = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }

  // The directory a launch of this user finds, from this environment as the program reads it.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  auto directory = handoff_directory({"com.pelmora.desktop",
                                      runtime ? std::optional<std::string>(runtime) : std::nullopt,
                                      std::string(kSharedTempDirectory), ::geteuid(), nullptr});
  if (!directory) {
    std::fprintf(stderr, "no handoff directory: %s\n", directory.error().message.c_str());
    return 2;
  }
  const std::string path = handoff_socket_path("com.pelmora.desktop", *directory);
  // Something answering at the path is a running instance: leave it alone.
  if (auto addr = handoff_socket_address(path)) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
    ::close(fd);
    if (live) {
      std::fprintf(stderr, "an instance is listening at %s; stop it first\n", path.c_str());
      return 2;
    }
  }
  ::unlink(path.c_str());
  auto listener = HandoffListener::create(path, system_socket_ops());
  if (!listener) {
    std::fprintf(stderr, "cannot listen at %s: %s\n", path.c_str(),
                 listener.error().message.c_str());
    return 2;
  }
  Inbox inbox;
  (void)(*listener)->start([&](HandoffMessage message) {
    std::lock_guard lock(inbox.mutex);
    inbox.messages.push_back(std::move(message));
    inbox.cv.notify_all();
  });

  const std::string cwd = current_directory();
  std::vector<Series> series;
  // The minimal client sends what the program would send from here: this directory and the
  // program's own command line.
  const std::string arg0 = vantro.empty() ? probe : vantro;
  series.push_back({"minimal C client", {client, path, cwd, arg0}, {}, {}});
  series.push_back({"probe only", {probe}, {}, {}});
  if (!vantro.empty()) series.push_back({"vantro", {vantro}, {}, {}});

  std::size_t expected = 0;
  for (int run = -3; run < runs; ++run) {  // three warm-up rounds
    for (auto& s : series) {
      auto t = time_launch(s.argv);
      if (!t) {
        std::fprintf(stderr, "%s did not hand off (exit status not 0)\n", s.name.c_str());
        return 1;
      }
      if (!inbox.wait_for(++expected)) {
        std::fprintf(stderr, "%s exited but no handoff arrived\n", s.name.c_str());
        return 1;
      }
      if (!s.first_message) {
        std::lock_guard lock(inbox.mutex);
        s.first_message = inbox.messages.back();
      }
      if (run >= 0) s.samples.push_back(*t);
    }
  }

  std::printf("second-launch handoff, exec to exit, %d runs each (microseconds)\n", runs);
  std::printf("%-18s %10s %10s %10s %8s\n", "launch", "median", "p10", "p90", "ratio");
  const double floor = series[0].median();
  for (auto& s : series) {
    std::printf("%-18s %10.0f %10.0f %10.0f %7.2fx\n", s.name.c_str(), s.median(),
                s.percentile(0.1), s.percentile(0.9), s.median() / floor);
  }
  if (!vantro.empty()) {
    const auto& v = series.back();
    bool same = v.first_message == series[0].first_message;
    std::printf("same bytes as the minimal client: %s\n", same ? "yes" : "NO");
    double ratio = v.median() / floor;
    std::printf("goal (vantro at most 5x the minimal client): %s (%.2fx)\n",
                ratio <= 5.0 ? "met" : "missed", ratio);
  } else {
    bool same = series[1].first_message == series[0].first_message;
    std::printf("same bytes as the minimal client: %s\n", same ? "yes" : "NO");
    std::printf("(pass --vantro PATH to time the real program)\n");
  }
  return 0;
}
