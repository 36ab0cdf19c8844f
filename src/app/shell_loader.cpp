#include "app/shell_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace vantro::app {

Result<std::string> executable_directory() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0)
    return std::unexpected(Error::from_errno(errno, "cannot find the running executable"));
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

Result<std::unique_ptr<shell::Shell>> load_desktop_shell(const shell::ShellOptions& options) {
  auto dir = executable_directory();
  if (!dir) return std::unexpected(dir.error());
  const std::string module = *dir + "/" VANTRO_SHELL_MODULE;
  // The module stays loaded for the life of the process: the toolkit does not support being
  // unloaded, so the handle is deliberately never closed. Bound lazily: the toolkit's imports
  // are resolved as they are first used.
  void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle)
    return fail(ErrorKind::not_found, std::string("cannot load the window shell: ") + ::dlerror());
  using Create = shell::Shell* (*)(const shell::ShellOptions*, std::string*);
  auto create = reinterpret_cast<Create>(::dlsym(handle, "vantro_shell_create"));
  if (!create) return fail(ErrorKind::platform, "the window shell module has no entry point");
  std::string error;
  shell::Shell* made = create(&options, &error);
  if (!made) return fail(ErrorKind::platform, "the window shell did not start: " + error);
  return std::unique_ptr<shell::Shell>(made);
}

}  // namespace vantro::app
