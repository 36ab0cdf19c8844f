// The desktop's network monitor: when it reports a usable network again, the program may retry
// what failed while it was gone.
#include "shell/gtk/gtk_shell.hpp"

namespace vantro::shell {

void GtkShell::watch_network() {
  // The default monitor is a process-wide singleton owned by GIO; only the handler is ours.
  network_changed_ = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                      G_CALLBACK(&GtkShell::on_network_changed), this);
}

void GtkShell::unwatch_network() {
  if (network_changed_)
    g_signal_handler_disconnect(g_network_monitor_get_default(), network_changed_);
  network_changed_ = 0;
}

void GtkShell::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  if (!available) return;
  auto* shell = static_cast<GtkShell*>(self);
  shell->dispatch([shell] { shell->emit_network_back(); });
}

}  // namespace vantro::shell
