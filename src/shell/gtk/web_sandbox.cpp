/*
 * Works out whether the web engine's sandbox can be set up and, if not, puts the reason into
 * words. start() first settles what it can without running anything: the sandbox switched off, a
 * program that cannot be run, an unsuitable runtime folder. Otherwise it launches a bubblewrap
 * probe and returns without waiting; problem() collects the result once and keeps it for later
 * calls. The switched-off case leaves neither an early problem nor a probe, which problem() reads
 * as nothing in the way.
 */
#include "shell/gtk/web_sandbox.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/diagnostics.hpp"
#include "shell/gtk/sandbox_layout.hpp"

namespace vantro::shell {
namespace {

namespace layout = sandbox_layout;

// The engine runs this fixed path, not whatever PATH finds.
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Null gives an empty string, and text without a line break comes back whole; "a\nb" gives "a".
std::string first_line(const char* text) {
  std::string out(text ? text : "");
  if (auto end = out.find('\n'); end != std::string::npos) out.resize(end);
  return out;
}

}  // namespace

void WebSandbox::enable(WebKitWebContext* context) {
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

WebSandbox WebSandbox::start() {
  WebSandbox sandbox;
  // The engine reads the runtime folder through GLib, which keeps its first answer. Written
  // through a link, the folder the engine makes in the sandbox's root stands where the
  // sandbox's own link must go; its real path does not.
  if (auto real = layout::resolved_runtime_dir(std::getenv("XDG_RUNTIME_DIR"))) {
    // The final 1 replaces the value already there. This has to come before g_get_user_runtime_dir
    // below, whose first answer stays for the life of the process.
    setenv("XDG_RUNTIME_DIR", real->c_str(), 1);
  }
  const std::string disable(layout::kDisableVariable);
  if (layout::switched_off(std::getenv(disable.c_str()))) {
    // The user's choice, not a fault: the pages load, and the journal says how.
    report_silent_failure("the web engine's sandbox is off",
                          disable + " is set, so pages run unsandboxed");
    return sandbox;
  }
  const std::string bubblewrap(layout::kBubblewrap);
  if (access(bubblewrap.c_str(), X_OK) != 0) {
    sandbox.early_problem_ = "bubblewrap (" + bubblewrap + ") is missing or cannot be run";
    return sandbox;
  }
  if (access(kDbusProxy, X_OK) != 0) {
    sandbox.early_problem_ =
        std::string("xdg-dbus-proxy (") + kDbusProxy + ") is missing or cannot be run";
    return sandbox;
  }
  // What the engine will use: GLib's answer, XDG_RUNTIME_DIR or, without it, the cache folder.
  sandbox.runtime_dir_ = g_get_user_runtime_dir();
  if (auto problem = layout::socket_path_problem(sandbox.runtime_dir_)) {
    sandbox.early_problem_ = std::move(problem);
    return sandbox;
  }
  const std::vector<std::string> argv =
      layout::probe_arguments(sandbox.runtime_dir_, layout::host_system_links());
  // These pointers borrow from argv, so argv must stay alive and unchanged until the spawn call
  // returns. The null at the end marks the end of the list.
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GErrorHolder error;
  // Standard error is piped because problem() takes the first line of it as the reason for a
  // failed probe.
  sandbox.probe_.reset(g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE),
      error.out()));
  if (!sandbox.probe_) {
    sandbox.early_problem_ = "bubblewrap cannot be started: " + error.message();
  }
  return sandbox;
}

const std::optional<std::string>& WebSandbox::problem() {
  // The outer optional says whether the question was settled, the inner one whether there is a
  // problem, so a good result is remembered too.
  if (answer_) return *answer_;
  if (early_problem_ || !probe_) {
    answer_ = early_problem_;
    return *answer_;
  }
  char* err = nullptr;
  GErrorHolder error;
  // Blocks until the probe ends, reading its errors meanwhile. FALSE means the exchange itself
  // failed; a probe that ran and exited with an error is caught by the next test.
  bool ran = g_subprocess_communicate_utf8(probe_.get(), nullptr, nullptr, nullptr, &err,
                                           error.out()) != FALSE;
  if (!ran) {
    answer_ = std::optional<std::string>("bubblewrap did not finish: " + error.message());
  } else if (!g_subprocess_get_successful(probe_.get())) {
    answer_ = std::optional<std::string>(layout::probe_failure(runtime_dir_, first_line(err)));
  } else {
    // Fills the outer optional with an empty inner one. Assigning nullopt would empty the outer
    // one instead, and the return below would read nothing.
    answer_ = std::optional<std::string>();
  }
  g_free(err);
  probe_.reset();
  return *answer_;
}

// The problem text is set in the middle of a sentence and followed by a full stop, so it should
// come without one.
void show_sandbox_failure(GtkBox* box, std::string_view product, std::string_view problem) {
  std::string name(product.empty() ? "Vantro" : product);
  vantro::report_silent_failure(
      "the web engine's sandbox cannot be set up, so no page is shown",
      std::string(problem));
  std::string text =
      name + " cannot show the service safely.\n\n"
      "Its web pages run only inside the web engine's sandbox, and the sandbox could not be "
      "set up: " + std::string(problem) + ".\n\n"
      "Check that the packages bubblewrap and xdg-dbus-proxy are installed, that user "
      "namespaces are allowed (for example the kernel setting "
      "kernel.unprivileged_userns_clone=1 where it exists) and that XDG_RUNTIME_DIR is a "
      "short path such as /run/user/<uid>, outside /var/tmp, then start " + name + " again.";
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 70);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_start(label, 48);
  gtk_widget_set_margin_end(label, 48);
  gtk_box_pack_end(box, label, TRUE, TRUE, 0);
  gtk_widget_show(label);
}

}  // namespace vantro::shell
