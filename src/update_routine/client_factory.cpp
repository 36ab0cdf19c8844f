#include "update_routine/client_factory.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "update/client_module.hpp"

namespace vantro::update {
namespace {

// The client and the libraries only it needs (HTTPS with its TLS and protocol libraries, the
// archive reader, the signature library) are a module of their own, opened by the first run:
// start-up pays for none of them. The module file is opened at launch and loaded through that
// descriptor, so a run made after an update has replaced the application directory still loads
// the module this process was built with.
class ProgramClients final : public UpdateClientFactory {
 public:
  void reserve(const std::filesystem::path& module) {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) return;
    path_ = module;
    fd_ = ::open(module.c_str(), O_RDONLY | O_CLOEXEC);
  }

  Result<std::unique_ptr<UpdateSession>> create(const ClientRequest& request) override {
    // The executable as it was at launch: once an update has been installed (and the user chose
    // to restart later), /proc/self/exe names the removed old file.
    Result<Identity> identity;
    if (auto executable = launch_executable(); !executable.empty()) {
      identity = make_identity(request.current_version, std::string(build_os()),
                               std::string(build_arch()), request.bundle_identifier, executable);
    } else {
      identity = current_identity(request.current_version, request.bundle_identifier);
    }
    if (!identity) return std::unexpected(identity.error());
    auto open = load();
    if (!open) return std::unexpected(open.error());
    ClientOptions options;
    options.extra_ca_pem = request.extra_ca_pem;
    options.may_ask_administrator = request.may_ask_administrator;
    Error error{ErrorKind::platform, "the update client did not start"};
    UpdateSession* session = (*open)(&request.settings, &*identity, &options, &error);
    if (!session) return std::unexpected(error);
    return std::unique_ptr<UpdateSession>(session);
  }

  // The relaunch mark lives in this module, where main() looks for it.
  void restart_app(RestartHost& host) override { update::restart_app(host); }

 private:
  Result<OpenUpdateSession> load() {
    std::lock_guard lock(mutex_);
    if (open_) return open_;
    if (path_.empty()) {
      auto executable = launch_executable();
      if (executable.empty()) return fail(ErrorKind::not_found, "the update client is not found");
      path_ = executable.parent_path() / kUpdateClientModule;
    }
    const std::string source = fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : path_.string();
    // Kept loaded for the life of the process, like the other modules.
    void* handle = ::dlopen(source.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
      return fail(ErrorKind::not_found,
                  std::string("cannot load the update client: ") + ::dlerror());
    auto entry = reinterpret_cast<OpenUpdateSession>(::dlsym(handle, kOpenUpdateSessionSymbol));
    if (!entry) return fail(ErrorKind::platform, "the update client module has no entry point");
    open_ = entry;
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    return open_;
  }

  std::mutex mutex_;
  std::filesystem::path path_;
  int fd_ = -1;
  OpenUpdateSession open_ = nullptr;
};

// Never destroyed: a run's thread may still be loading the client when the process exits.
ProgramClients& clients() {
  static ProgramClients* instance = new ProgramClients;
  return *instance;
}

}  // namespace

UpdateClientFactory& program_update_clients() {
  return clients();
}

void reserve_update_client_module(const std::filesystem::path& executable) {
  clients().reserve(executable.parent_path() / kUpdateClientModule);
}

}  // namespace vantro::update
