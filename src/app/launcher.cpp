// The program's entry. It links only the single-instance probe: a launch that hands off to a
// running instance costs a socket round trip, not the loading of the HTTPS, archive, Unicode
// and window-toolkit libraries the rest of the program needs. Those are in the application
// module beside this executable, opened only when this launch goes on.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "common/self_executable.hpp"
#include "config/identity.hpp"
#include "platform/single_instance.hpp"

int main(int argc, char** argv) {
  // Answered here, before the probe: asking for the version must not show a running window.
  if (auto text = vantro::app::informational_output(argc, argv, vantro::config::kProductName,
                                                    VANTRO_RUNNING_VERSION)) {
    std::fwrite(text->data(), 1, text->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  auto options = vantro::platform::launch_probe_options(
      std::string(vantro::config::kIdentifier), std::vector<std::string>(argv, argv + argc));
  auto probe = std::make_shared<vantro::platform::ProbeResult>(
      vantro::platform::probe_single_instance(options));
  if (probe->outcome == vantro::platform::ProbeOutcome::handed_off) return 0;

  // The module beside this executable, never one the loader would search for by a bare name.
  auto executable = vantro::self_executable();
  if (!executable) {
    std::fprintf(stderr, "error while building the app: %s\n", executable.error().message.c_str());
    return 1;
  }
  const std::string module = (executable->parent_path() / "vantro-app.so").string();
  // Kept open for the life of the process, like every module the toolkit touches. Lazy binding:
  // each import is resolved when first called, not all of them before start-up can go on.
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "error while building the app: %s\n", ::dlerror());
    return 1;
  }
  using Entry = int (*)(int, char**, std::shared_ptr<vantro::platform::ProbeResult>*);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vantro_app_main"));
  if (!entry) {
    std::fprintf(stderr, "error while building the app: the application module has no entry\n");
    return 1;
  }
  return entry(argc, argv, &probe);
}
