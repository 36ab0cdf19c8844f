// The message buses the program holds. GIO's shared connections end the process (SIGTERM) when
// their bus goes away; a program that lives in the menu bar outlives a bus that restarts, so
// that is off on each, and a loss leaves one line instead. The status item lives on the session
// bus and goes with it, until the program starts again.
#include "common/diagnostics.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace vantro::shell {

void GtkShell::hold_buses() {
  // Taken here, before anything else in the process asks for them: every later user of the
  // shared connections gets these, with exit-on-close already off.
  for (const GBusType type : {G_BUS_TYPE_SESSION, G_BUS_TYPE_SYSTEM}) {
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, nullptr);
    if (!bus) continue;  // no such bus here; the status item reports a missing session bus
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    const gulong closed =
        g_signal_connect(bus, "closed", G_CALLBACK(&GtkShell::on_bus_closed), this);
    buses_.push_back(HeldBus{GObjectPtr<GDBusConnection>(bus), closed, type == G_BUS_TYPE_SESSION});
  }
}

void GtkShell::release_buses() {
  for (HeldBus& held : buses_) g_signal_handler_disconnect(held.connection.get(), held.closed);
  buses_.clear();
}

void GtkShell::on_bus_closed(GDBusConnection* connection, gboolean, GError* error, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  bool session = false;
  for (const HeldBus& held : shell->buses_) {
    if (held.connection.get() == connection) session = held.session;
  }
  const std::string why = error ? error->message : "closed";
  if (!session) {
    report_silent_failure("lost the system bus", why + "; the program goes on without it");
    return;
  }
  report_silent_failure("lost the session bus",
                        why +
                            "; the window goes on, the menu-bar item is gone until the program "
                            "starts again");
  // Not inside the connection's signal: the items unexport themselves from it.
  shell->queue_->push([shell] { shell->status_items_.clear(); });
}

}  // namespace vantro::shell
