/*
 * Finds out whether bubblewrap can build its namespaces on this machine, and fills the window with
 * an explanation when it cannot. start() first rules out causes it can see without running
 * anything, then launches a trial bwrap process and returns; problem() later collects that
 * process's result and keeps it. A cause found in start() leaves no process behind, so problem()
 * answers it without waiting.
 */
#include "shell/gtk/web_sandbox.hpp"

#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/diagnostics.hpp"

namespace vantro::shell {
namespace {

// The engine runs these fixed paths, not whatever PATH finds.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// The engine puts its D-Bus proxies' sockets at <runtime dir>/webkitgtk/bus-proxy-XXXXXX; a
// socket address holds only so many bytes, and a longer path makes the engine abort.
constexpr std::size_t kProxySocketSuffix = std::strlen("/webkitgtk/bus-proxy-XXXXXX");

// Null text gives an empty string, which problem() then leaves out of its message.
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
  if (access(kBubblewrap, X_OK) != 0) {
    sandbox.early_problem_ =
        std::string("bubblewrap (") + kBubblewrap + ") is missing or cannot be run";
    return sandbox;
  }
  if (access(kDbusProxy, X_OK) != 0) {
    sandbox.early_problem_ =
        std::string("xdg-dbus-proxy (") + kDbusProxy + ") is missing or cannot be run";
    return sandbox;
  }
  const std::string runtime = g_get_user_runtime_dir();
  // The comparison is >= because sun_path also holds the terminating NUL. With Linux's 108 bytes
  // and the 27-byte suffix, a runtime path of 80 bytes passes and one of 81 is refused.
  if (runtime.size() + kProxySocketSuffix >= sizeof(sockaddr_un{}.sun_path)) {
    sandbox.early_problem_ = "the runtime directory's path (XDG_RUNTIME_DIR, " +
                             std::to_string(runtime.size()) +
                             " bytes) is too long for the sandbox's sockets";
    return sandbox;
  }
  // The namespaces the engine asks for (user where needed, pid, network, IPC, UTS, mount).
  const char* argv[] = {kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                        "true",      nullptr};
  GErrorHolder error;
  // Standard error is piped because bwrap writes its reason there and problem() quotes it. The
  // call returns once the child is spawned, not when it ends.
  sandbox.probe_.reset(g_subprocess_newv(
      argv,
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE),
      error.out()));
  if (!sandbox.probe_) {
    sandbox.early_problem_ = "bubblewrap cannot be started: " + error.message();
  }
  return sandbox;
}

const std::optional<std::string>& WebSandbox::problem() {
  // The outer optional says whether the check is settled, the inner one whether there is a
  // problem, so a success is remembered too and the process is waited for only once.
  if (answer_) return *answer_;
  if (early_problem_ || !probe_) {
    answer_ = early_problem_;
    return *answer_;
  }
  char* err = nullptr;
  GErrorHolder error;
  // Drains the pipe while waiting for the exit, so the child cannot block on a full pipe.
  bool ran = g_subprocess_communicate_utf8(probe_.get(), nullptr, nullptr, nullptr, &err,
                                           error.out()) != FALSE;
  if (!ran) {
    answer_ = std::optional<std::string>("bubblewrap did not finish: " + error.message());
  } else if (!g_subprocess_get_successful(probe_.get())) {
    std::string said = first_line(err);
    answer_ = std::optional<std::string>(
        "bubblewrap could not create the sandbox's namespaces" +
        (said.empty() ? std::string() : " (" + said + ")"));
  } else {
    answer_ = std::optional<std::string>();
  }
  g_free(err);
  probe_.reset();
  return *answer_;
}

void show_sandbox_failure(GtkBox* box, std::string_view product, std::string_view problem) {
  std::string name(product.empty() ? "Vantro" : product);
  vantro::report_silent_failure(
      "the web engine's sandbox cannot be set up, so no page is shown",
      std::string(problem));
  // The problem text lands in the middle of a sentence here, and the full stop is added after it.
  std::string text =
      name + " cannot show the service safely.\n\n"
      "Its web pages run only inside the web engine's sandbox, and the sandbox could not be "
      "set up: " + std::string(problem) + ".\n\n"
      "Check that the packages bubblewrap and xdg-dbus-proxy are installed, that user "
      "namespaces are allowed (for example the kernel setting "
      "kernel.unprivileged_userns_clone=1 where it exists) and that XDG_RUNTIME_DIR is a "
      "short path such as /run/user/<uid>, then start " + name + " again.";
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
