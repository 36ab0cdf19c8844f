#include "app/shell_loader.hpp"

#include <dlfcn.h>

#include <string>

#include "common/self_executable.hpp"

namespace vantro::app {

Result<std::unique_ptr<shell::Shell>> load_desktop_shell(const shell::ShellOptions& options) {
  auto executable = self_executable();
  if (!executable) return std::unexpected(executable.error());
  const std::string module = (executable->parent_path() / VANTRO_SHELL_MODULE).string();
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
