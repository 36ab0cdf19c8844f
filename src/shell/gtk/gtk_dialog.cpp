// Message dialogs and the About dialog. While a window of the program is on screen a dialog is
// transient for it, so the desktop shows it over the window and not as a window of its own in
// the task list; an alert, which waits for its answer, is modal to it as well. While no window
// is shown (the program lives in the tray) an alert still appears, on its own. Alerts are shown
// without blocking; the chosen label reaches the completion on a thread of its own.
#include <memory>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"

namespace vantro::shell {
namespace {

GtkMessageType message_type(DialogStyle style) {
  switch (style) {
    case DialogStyle::warning:
      return GTK_MESSAGE_WARNING;
    case DialogStyle::error:
      return GTK_MESSAGE_ERROR;
    case DialogStyle::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

struct PendingDialog {
  GtkShell* shell = nullptr;
  std::vector<std::string> buttons;
  DialogCompletion completion;
};

constexpr const char* kPendingKey = "vantro-pending-dialog";
constexpr const char* kAboutKey = "vantro-about-dialog";

// The product's mark, decoded from the built-in PNG; null when there is none or it cannot be
// read.
GObjectPtr<GdkPixbuf> pixbuf_of(std::string_view png) {
  if (png.empty()) return {};
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) != FALSE;
  if (!written || !closed) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return {};
  return GObjectPtr<GdkPixbuf>::ref(pixbuf);
}

}  // namespace

GtkWindow* GtkShell::shown_window() const {
  for (const auto& [label, record] : windows_) {
    if (gtk_widget_get_visible(GTK_WIDGET(record->window)) &&
        (record->state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
      return record->window;
    }
  }
  return nullptr;
}

void GtkShell::show_message_dialog_impl(MessageDialog dialog, DialogCompletion completion) {
  // Any thread: the dialog itself is built on the UI thread.
  dispatch([this, dialog = std::move(dialog), completion = std::move(completion)]() mutable {
    present_dialog(dialog, std::move(completion));
  });
}

void GtkShell::present_dialog(const MessageDialog& dialog, DialogCompletion completion) {
  auto pending = std::make_unique<PendingDialog>();
  pending->shell = this;
  pending->buttons = dialog.buttons.empty() ? std::vector<std::string>{"OK"} : dialog.buttons;
  pending->completion = std::move(completion);

  // Looked up when the alert appears: the window may have been hidden or shown since the alert
  // was asked for.
  GtkWindow* parent = shown_window();
  GtkWidget* widget = gtk_message_dialog_new(
      parent,
      parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT)
             : GtkDialogFlags(0),
      message_type(dialog.style), GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  if (!dialog.message.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             dialog.message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(widget), options().app_name.c_str());
  for (std::size_t i = 0; i < pending->buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), pending->buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);

  // Owned by the dialog until it is answered; a dialog destroyed unanswered (with its parent,
  // at exit) frees it too.
  g_object_set_data_full(
      G_OBJECT(widget), kPendingKey, pending.release(),
      +[](gpointer data) { delete static_cast<PendingDialog*>(data); });
  auto on_response = +[](GtkDialog* d, gint response, gpointer) {
    std::unique_ptr<PendingDialog> p(
        static_cast<PendingDialog*>(g_object_steal_data(G_OBJECT(d), kPendingKey)));
    if (!p) return;
    // Closing the dialog without a button (Escape, the window manager) counts as the last
    // button, which is the one that changes nothing when there are several.
    std::string chosen = p->buttons.back();
    if (response >= 0 && static_cast<std::size_t>(response) < p->buttons.size()) {
      chosen = p->buttons[static_cast<std::size_t>(response)];
    }
    gtk_widget_destroy(GTK_WIDGET(d));
    p->shell->complete_dialog(std::move(p->completion), std::move(chosen));
  };
  g_signal_connect(widget, "response", G_CALLBACK(on_response), nullptr);
  gtk_window_present(GTK_WINDOW(widget));
}

void GtkShell::complete_dialog(DialogCompletion completion, std::string chosen) {
  if (!completion) return;
  completions_.run(
      [completion = std::move(completion), chosen = std::move(chosen)]() { completion(chosen); });
}

void GtkShell::present_about(GtkWindow* parent, const std::string& name, const std::string& version,
                             const std::string& copyright) {
  // One About dialog per window: choosing the item again brings it forward.
  if (parent) {
    if (auto* open = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(parent), kAboutKey))) {
      gtk_window_present(open);
      return;
    }
  }
  GtkWidget* widget = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(widget);
  gtk_about_dialog_set_program_name(about, name.c_str());
  gtk_about_dialog_set_version(about, version.c_str());
  gtk_about_dialog_set_copyright(about, copyright.c_str());
  // The installed icon where the theme has it; otherwise the built-in mark, never the theme's
  // missing-image placeholder that an unset logo shows.
  const std::string& icon = options().icon_name;
  if (!icon.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon.c_str())) {
    gtk_about_dialog_set_logo_icon_name(about, icon.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(widget), icon.c_str());
  } else if (auto mark = pixbuf_of(options().icon_png)) {
    gtk_about_dialog_set_logo(about, mark.get());
    gtk_window_set_icon(GTK_WINDOW(widget), mark.get());
  }
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(widget), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
    g_object_set_data(G_OBJECT(parent), kAboutKey, widget);
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       g_object_set_data(G_OBJECT(p), kAboutKey, nullptr);
                     }),
                     parent);
  }
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace vantro::shell
