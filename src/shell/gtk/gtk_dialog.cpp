// Message dialogs: a GtkMessageDialog attached to no window, with the caller's button labels,
// shown without blocking; the chosen label reaches the completion on a thread of its own.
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

}  // namespace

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

  GtkWidget* widget =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.style),
                             GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  if (!dialog.message.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             dialog.message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(widget), options().app_name.c_str());
  for (std::size_t i = 0; i < pending->buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), pending->buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);

  auto on_response = +[](GtkDialog* d, gint response, gpointer data) {
    std::unique_ptr<PendingDialog> p(static_cast<PendingDialog*>(data));
    // Closing the dialog without a button (Escape, the window manager) counts as the last
    // button, which is the one that changes nothing when there are several.
    std::string chosen = p->buttons.back();
    if (response >= 0 && static_cast<std::size_t>(response) < p->buttons.size()) {
      chosen = p->buttons[static_cast<std::size_t>(response)];
    }
    gtk_widget_destroy(GTK_WIDGET(d));
    p->shell->complete_dialog(std::move(p->completion), std::move(chosen));
  };
  g_signal_connect(widget, "response", G_CALLBACK(on_response), pending.release());
  gtk_window_present(GTK_WINDOW(widget));
}

void GtkShell::complete_dialog(DialogCompletion completion, std::string chosen) {
  if (!completion) return;
  completions_.run(
      [completion = std::move(completion), chosen = std::move(chosen)]() { completion(chosen); });
}

}  // namespace vantro::shell
