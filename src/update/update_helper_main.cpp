// vantro-update --for PID: one update run of the program PID, in a process of its own, so that
// the HTTPS, TLS, archive and signature libraries never map into the program that stays in the
// tray for days. Reads the run's order (run_messages.hpp) on standard input up to its end, runs
// it and writes the result on standard output. Exit status 0 once a result is written, 2 when
// the order cannot be read. It dies with the program's thread that started it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "update/identity.hpp"
#include "update/os_seam.hpp"
#include "update/run_messages.hpp"
#include "update/system_proxy.hpp"
#include "update/update_run.hpp"

namespace vu = vantro::update;

namespace {

// Two runs of one program are two of these processes: they take turns at replacing the bundle
// through a lock on this executable's file, which every run of that program executes.
class OneInstallAtATime final : public vu::UpdateSession {
 public:
  explicit OneInstallAtATime(std::unique_ptr<vu::UpdateSession> inner) : inner_(std::move(inner)) {}
  vantro::Result<std::optional<vu::AvailableUpdate>> check() override { return inner_->check(); }
  vantro::Result<vu::ArchiveFile> download(const vu::AvailableUpdate& update) override {
    return inner_->download(update);
  }
  vantro::Result<void> install(const vu::AvailableUpdate& update,
                               const vu::ArchiveFile& archive) override {
    vu::UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC), vu::system_os());
    if (self) {
      while (::flock(self.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    return inner_->install(update, archive);
  }
  bool install_needs_administrator(const vu::AvailableUpdate& update) override {
    return inner_->install_needs_administrator(update);
  }
  void forget_kept_releases() override { inner_->forget_kept_releases(); }

 private:
  std::unique_ptr<vu::UpdateSession> inner_;
};

// The client for the program's executable, not this helper's.
class HelperClients final : public vu::UpdateClientFactory {
 public:
  HelperClients(std::filesystem::path program, bool interactive)
      : program_(std::move(program)),
        interactive_(interactive),
        proxies_(vu::make_system_proxy_resolver()) {}

  vantro::Result<std::unique_ptr<vu::UpdateSession>> create(
      const vu::ClientRequest& request) override {
    auto identity = vu::make_identity(request.current_version, std::string(vu::build_os()),
                                      std::string(vu::build_arch()), request.bundle_identifier,
                                      program_);
    vu::ClientOptions options;
    options.extra_ca_pem = request.extra_ca_pem;
    options.may_ask_administrator = request.may_ask_administrator;
    options.user_asked = interactive_;
    options.proxies = proxies_.get();
    auto client = vu::UpdateClient::create(request.settings, identity, std::move(options));
    if (!client) return std::unexpected(client.error());
    return std::make_unique<OneInstallAtATime>(vu::make_client_session(std::move(*client)));
  }
  // The program restarts itself once it has the result.
  void restart_app(vu::RestartHost&) override {}

 private:
  std::filesystem::path program_;
  bool interactive_;
  std::unique_ptr<vu::ProxyResolver> proxies_;
};

int refuse(std::string_view why) {
  std::fprintf(stderr, "vantro-update: %.*s\n", static_cast<int>(why.size()), why.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t parent = 0;
  if (argc == 3 && std::string_view(argv[1]) == "--for") {
    const std::string_view text = argv[2];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parent);
    if (ec != std::errc() || end != text.data() + text.size()) parent = 0;
  }
  if (parent <= 0) return refuse("usage: vantro-update --for PID (started by the program)");
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return refuse("the program that asked for the run has ended");

  auto text = vu::read_message(STDIN_FILENO);
  if (!text) return refuse(text.error().message);
  auto order = vu::decode_run_order(*text);
  if (!order) return refuse(order.error().message);
  HelperClients clients(order->executable, order->interactive);
  const vu::RunResult result = clients.run(order->request, order->interactive);
  if (auto written = vu::write_message(STDOUT_FILENO, vu::encode_run_result(result) + "\n");
      !written)
    return refuse(written.error().message);
  return 0;
}
