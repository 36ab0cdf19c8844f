// The module's one exported symbol. The program loads this module only after the
// single-instance probe, so a launch that hands off never loads GTK or WebKit.
#include <string>

#include "shell/gtk/gtk_shell.hpp"

extern "C" __attribute__((visibility("default"))) vantro::shell::Shell* vantro_shell_create(
    const vantro::shell::ShellOptions* options, std::string* error) {
  auto shell = vantro::shell::GtkShell::create(options ? *options : vantro::shell::ShellOptions{});
  if (!shell) {
    if (error) *error = shell.error().message;
    return nullptr;
  }
  return shell->release();
}
