#pragma once
// The web engine's process sandbox (bubblewrap namespaces, a seccomp filter, no new
// privileges), switched on for the shell's web context before any view exists. The engine
// aborts the whole program when bubblewrap cannot start (its D-Bus proxy is the first thing
// it launches through it), so whether bubblewrap can make the sandbox's namespaces on this
// machine is checked first, in the background while the rest of the shell comes up, by running
// bubblewrap with the root the engine builds (its runtime folder, then the /var/run and /var/tmp
// links) and the engine's longest socket name in mind; where it cannot, no web process is ever
// started and the window says why instead. The check starts before the toolkit comes up, so it
// is done by the time the first page loads. The runtime folder is resolved to its real path
// before anything reads it.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ptr.hpp"

namespace vantro::shell {

class WebSandbox {
 public:
  // Starts the check in the background. Call before anything in the process asks GLib for the
  // runtime folder. Where the user's environment switches the sandbox off, it says so in one
  // line and checks nothing.
  static WebSandbox start();

  // Switches the context's sandbox on, whatever the check finds: where it fails no view ever
  // loads, so nothing can start unsandboxed. The engine mounts its own data and cache
  // directories and what a web process needs to run; nothing else is added.
  static void enable(WebKitWebContext* context);

  // Waits for the check the first time; nullopt when the sandbox can be set up, else what
  // stands in the way, in words for the user.
  const std::optional<std::string>& problem();

 private:
  GObjectPtr<GSubprocess> probe_;
  std::string runtime_dir_;
  std::optional<std::string> early_problem_;
  std::optional<std::optional<std::string>> answer_;
};

// Puts the explanation into the window's box in place of the (never shown, never loaded) web
// view, and writes it to stderr.
void show_sandbox_failure(GtkBox* box, std::string_view product, std::string_view problem);

}  // namespace vantro::shell
