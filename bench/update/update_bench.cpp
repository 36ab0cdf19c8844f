// Check + download + verify + extract + swap of a ~100 MB and a ~500 MB release from loopback
// HTTPS, against the same work done by curl + minisign -V + tar xzf, in the same run on the same
// archive.
//
//   update_bench [runs] [sizes in MB...] [--legacy]   default: 5 runs of 100 and 500, prehashed
//
// Prints, per archive, both medians, their ratio (goal: at most 0.5) and the client's peak
// resident size above its own baseline (goal: at most 64 MiB, whatever the archive's size). With
// --legacy the signature covers the archive itself, which is checked through a mapping of the
// file: its pages count in the resident size although they are the file's, not memory of the
// process's own.
// The client side runs in a child process (this program with "client ..."), so its memory is its
// own and not the server's; its baseline is its resident size once the client is built, before
// the check.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "https_server.hpp"
#include "support.hpp"
#include "update/update_client.hpp"

extern char** environ;

namespace {

using namespace vantro::update;
using namespace vantro::update::testing;
using Clock = std::chrono::steady_clock;

// Large files (binary, barely compressible) making up most of size_mb, and ~2,000 small
// text-like ones.
void make_bundle(const fs::path& root, int size_mb) {
  std::mt19937_64 rng(42);
  const int large = std::max(1, (size_mb - 8) / 23);
  for (int i = 0; i < large; ++i) {
    std::string data(23 << 20, '\0');
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      std::uint64_t v = rng();
      std::memcpy(&data[k], &v, 8);
    }
    write_file(root / "lib" / ("large" + std::to_string(i) + ".bin"), data);
  }
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    std::size_t len = 2000 + rng() % 8000;
    while (text.size() < len)
      text += "resource line " + std::to_string(rng() % 100000) + " of the bundle\n";
    write_file(root / "share" / ("d" + std::to_string(i % 40)) / ("f" + std::to_string(i) + ".txt"),
               text);
  }
  write_file(root / "vantro", "#!/bin/sh\n");
}

void make_installed_bundle(const fs::path& bundle) {
  fs::remove_all(bundle);
  write_file(bundle / ".vantro-bundle", "com.pelmora.desktop\n");
  write_file(bundle / "vantro", "old");
}

struct RunResult {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
};

RunResult run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  RunResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.max_rss_kb = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Resident sizes of this process from /proc: VmRSS now and VmHWM, its peak so far, in KiB.
long status_kb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::atol(line + n + 1);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

// The client side: check, download (with verification), install; writes "baseline peak" in KiB
// to the report file.
int client_main(int argc, char** argv) {
  if (argc != 8) return 2;
  std::string origin = argv[2], ca_file = argv[3], key = read_file(argv[4]);
  fs::path bundle = argv[5], tmp = argv[6], report = argv[7];
  Identity id = make_identity("1.0.2", "linux", "x86_64", "com.pelmora.desktop", bundle / "vantro");
  ClientOptions options;
  options.extra_ca_pem = read_file(ca_file);
  options.temp_dir = tmp;
  auto client = UpdateClient::create(default_update_settings(origin, key), id, options);
  if (!client) return 3;
  const long baseline_kb = status_kb("VmRSS");
  const auto t0 = Clock::now();
  auto found = client->check();
  if (!found || !found->has_value()) return 4;
  const auto t1 = Clock::now();
  auto archive = client->download(**found);
  const auto t2 = Clock::now();
  if (!archive) {
    std::fprintf(stderr, "download: %s\n", archive.error().message.c_str());
    return 5;
  }
  auto installed = client->install(**found, *archive);
  if (!installed) {
    std::fprintf(stderr, "install: %s\n", installed.error().message.c_str());
    return 6;
  }
  const auto t3 = Clock::now();
  auto ms = [](auto a, auto b) {
    return std::to_string(std::chrono::duration<double, std::milli>(b - a).count());
  };
  write_file(report, std::to_string(baseline_kb) + " " + std::to_string(status_kb("VmHWM")) + " " +
                         ms(t0, t1) + " " + ms(t1, t2) + " " + ms(t2, t3));
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double size_mb = 0;
  double ours = 0, tools = 0;
  long baseline_kb = 0, peak_kb = 0;  // of the run with the highest peak above its baseline
  double check_ms = 0, download_ms = 0, install_ms = 0;  // medians of the client's phases
};

bool measure(const fs::path& dir, const TestCertificates& certs, const Keys& keys,
             HttpsServer& server, int size_mb, int runs, bool legacy, Figures& fig) {
  const fs::path src = dir / ("src" + std::to_string(size_mb)) / "Vantro";
  make_bundle(src, size_mb);
  const fs::path out = dir / ("downloads" + std::to_string(size_mb));
  std::string cmd = quote(source_root() / "tools" / "release" / "make-release") + " --bundle " +
                    quote(src) + " --version 1.0.3 --secret-key " + quote(keys.secret_file) +
                    " --base-url " + server.origin() + "/downloads --out " + quote(out) +
                    (legacy ? " --legacy" : "") + " >/dev/null";
  if (sh(cmd) != 0) return false;
  fs::remove_all(src.parent_path());
  server.serve_directory("/downloads", out);
  const fs::path archive = out / "linux" / "Vantro-1.0.3-linux-x86_64.tar.gz";
  fig.size_mb = fs::file_size(archive) / 1e6;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::create_directories(dir / "tmp");

  std::vector<double> ours, tools, checks, downloads, installs;
  for (int i = 0; i < runs; ++i) {
    const fs::path bundle = dir / "apps" / "Vantro";
    make_installed_bundle(bundle);
    sh("sync");
    const fs::path report = dir / "report.txt";
    auto r = run_child({self, "client", server.origin(), certs.ca_file.string(),
                        (dir / "key.txt").string(), bundle.string(), (dir / "tmp").string(),
                        report.string()});
    if (r.status != 0) {
      std::fprintf(stderr, "client run failed with %d\n", r.status);
      return false;
    }
    ours.push_back(r.seconds);
    long baseline = 0, peak = 0;
    double check = 0, download = 0, install = 0;
    if (std::sscanf(read_file(report).c_str(), "%ld %ld %lf %lf %lf", &baseline, &peak, &check,
                    &download, &install) != 5)
      return false;
    if (peak - baseline > fig.peak_kb - fig.baseline_kb) {
      fig.baseline_kb = baseline;
      fig.peak_kb = peak;
    }
    checks.push_back(check);
    downloads.push_back(download);
    installs.push_back(install);

    const fs::path work = dir / "tools";
    fs::remove_all(work);
    fs::create_directories(work / "x");
    sh("sync");
    std::string tool_cmd =
        "cd " + quote(work) + " && curl -sSf --cacert " + quote(certs.ca_file) + " -o a.tar.gz " +
        server.origin() +
        "/downloads/linux/Vantro-1.0.3-linux-x86_64.tar.gz && curl -sSf --cacert " +
        quote(certs.ca_file) + " -o a.tar.gz.minisig " + server.origin() +
        "/downloads/linux/Vantro-1.0.3-linux-x86_64.tar.gz.minisig" + " && minisign -V -q -p " +
        quote(keys.public_file) + " -m a.tar.gz && tar xzf a.tar.gz -C x";
    auto t = run_child({"/bin/sh", "-c", tool_cmd});
    if (t.status != 0) {
      std::fprintf(stderr, "tool run failed with %d\n", t.status);
      return false;
    }
    tools.push_back(t.seconds);
  }
  fs::remove_all(dir / "tools");
  fs::remove_all(dir / "apps");
  fs::remove_all(out);
  fig.ours = median(ours);
  fig.tools = median(tools);
  fig.check_ms = median(checks);
  fig.download_ms = median(downloads);
  fig.install_ms = median(installs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "client") return client_main(argc, argv);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> sizes;
  bool legacy = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--legacy")
      legacy = true;
    else
      sizes.push_back(std::max(10, std::atoi(argv[i])));
  }
  if (sizes.empty()) sizes = {100, 500};

  ScratchDir dir;
  auto certs = make_certificates(dir / "tls");
  Keys keys = make_keys(dir / "keys");
  write_file(dir / "key.txt", keys.public_text);
  HttpsServer server(certs);

  for (int size_mb : sizes) {
    Figures f;
    if (!measure(dir.path(), certs, keys, server, size_mb, runs, legacy, f)) return 1;
    std::printf("archive: %.1f MB, %s signature (%d runs)\n", f.size_mb,
                legacy ? "legacy" : "prehashed", runs);
    std::printf("  update client (check + download + verify + extract + swap): %.3f s median\n",
                f.ours);
    std::printf("    check %.0f ms, download + verify %.0f ms, install %.0f ms\n", f.check_ms,
                f.download_ms, f.install_ms);
    std::printf("  curl + minisign -V + tar xzf:                               %.3f s median\n",
                f.tools);
    std::printf("  ratio: %.2f (goal <= 0.50)\n", f.ours / f.tools);
    std::printf(
        "  client resident: baseline %.1f MiB, peak %.1f MiB, %.1f MiB above "
        "(goal <= 64 MiB)\n",
        f.baseline_kb / 1024.0, f.peak_kb / 1024.0, (f.peak_kb - f.baseline_kb) / 1024.0);
    std::fflush(stdout);
  }
  return 0;
}
