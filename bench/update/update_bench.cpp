// Download + verify + extract + swap of a ~100 MB release from loopback HTTPS, against the same
// work done by curl + minisign -V + tar xzf, in the same run on the same archive.
//
//   update_bench [runs]        prints both medians, the ratio and the client's peak memory
//
// The client side runs in a child process (this program with "client ..."), so its peak
// resident size is its own and not the server's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// A few large files (binary, barely compressible) and ~2,000 small text-like ones.
void make_bundle(const fs::path& root) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 4; ++i) {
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

// The client side: check, download (with verification), install.
int client_main(int argc, char** argv) {
  if (argc != 7) return 2;
  std::string origin = argv[2], ca_file = argv[3], key = read_file(argv[4]);
  fs::path bundle = argv[5], tmp = argv[6];
  Identity id = make_identity("1.0.2", "linux", "x86_64", "com.pelmora.desktop", bundle / "vantro");
  ClientOptions options;
  options.extra_ca_pem = read_file(ca_file);
  options.temp_dir = tmp;
  auto client = UpdateClient::create(default_update_settings(origin, key), id, options);
  if (!client) return 3;
  auto found = client->check();
  if (!found || !found->has_value()) return 4;
  auto archive = client->download(**found);
  if (!archive) {
    std::fprintf(stderr, "download: %s\n", archive.error().message.c_str());
    return 5;
  }
  auto installed = client->install(**found, *archive);
  if (!installed) {
    std::fprintf(stderr, "install: %s\n", installed.error().message.c_str());
    return 6;
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "client") return client_main(argc, argv);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  ScratchDir dir;
  auto certs = make_certificates(dir / "tls");
  Keys keys = make_keys(dir / "keys");
  write_file(dir / "key.txt", keys.public_text);
  make_bundle(dir / "src" / "Vantro");
  HttpsServer server(certs);
  const fs::path out = dir / "downloads";
  std::string cmd = quote(source_root() / "tools" / "release" / "make-release") + " --bundle " +
                    quote(dir / "src" / "Vantro") + " --version 1.0.3 --secret-key " +
                    quote(keys.secret_file) + " --base-url " + server.origin() +
                    "/downloads --out " + quote(out) + " >/dev/null";
  if (sh(cmd) != 0) return 1;
  server.serve_directory("/downloads", out);
  const fs::path archive = out / "linux" / "Vantro-1.0.3-linux-x86_64.tar.gz";
  const auto archive_size = fs::file_size(archive);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::create_directories(dir / "tmp");

  std::vector<double> ours, tools;
  long peak_kb = 0;
  for (int i = 0; i < runs; ++i) {
    const fs::path bundle = dir / "apps" / "Vantro";
    make_installed_bundle(bundle);
    sh("sync");
    auto r = run_child({self, "client", server.origin(), certs.ca_file.string(),
                        (dir / "key.txt").string(), bundle.string(), (dir / "tmp").string()});
    if (r.status != 0) {
      std::fprintf(stderr, "client run failed with %d\n", r.status);
      return 1;
    }
    ours.push_back(r.seconds);
    peak_kb = std::max(peak_kb, r.max_rss_kb);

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
      return 1;
    }
    tools.push_back(t.seconds);
  }
  const double a = median(ours), b = median(tools);
  std::printf("archive: %.1f MB (%d runs)\n", archive_size / 1e6, runs);
  std::printf("update client (download + verify + extract + swap): %.3f s median\n", a);
  std::printf("curl + minisign -V + tar xzf:                      %.3f s median\n", b);
  std::printf("ratio: %.2f (goal <= 0.70)\n", a / b);
  std::printf("client peak resident: %.1f MiB (limit: archive + 64 MiB = %.1f MiB)\n",
              peak_kb / 1024.0, archive_size / 1048576.0 + 64);
  return 0;
}
