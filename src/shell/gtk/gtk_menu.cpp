// The application menu: a GtkMenuBar at the top of each window (there is no global menu bar
// here), with the primary modifier on Control. Application items report their id; predefined
// items carry out their own action and report nothing.
#include <gdk/gdkkeysyms.h>

#include <cstdlib>
#include <string>

#include "shell/gtk/gtk_shell.hpp"

namespace vantro::shell {
namespace {

struct NamedKey {
  std::string_view name;
  guint keyval;
};
constexpr NamedKey kNamedKeys[] = {
    {"Enter", GDK_KEY_Return},   {"Escape", GDK_KEY_Escape},       {"Space", GDK_KEY_space},
    {"Tab", GDK_KEY_Tab},        {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete},
    {"Up", GDK_KEY_Up},          {"Down", GDK_KEY_Down},           {"Left", GDK_KEY_Left},
    {"Right", GDK_KEY_Right},    {"Home", GDK_KEY_Home},           {"End", GDK_KEY_End},
    {"PageUp", GDK_KEY_Page_Up}, {"PageDown", GDK_KEY_Page_Down},  {"Plus", GDK_KEY_plus},
};

// Gives the GDK key value for an accelerator's key, or 0 when there is none. The one-byte test
// comes first, so "F" is the letter while "F5" goes on to the function keys. Names match exactly,
// including case.
guint keyval_of(const std::string& key) {
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<guint32>(key[0]));
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == key) return named.keyval;
  }
  if (key.size() >= 2 && key[0] == 'F') {
    // GDK numbers the function keys consecutively: "F5" gives n = 5 and so GDK_KEY_F1 + 4. "F0"
    // and "F25" fall outside the range and end as 0.
    int n = std::atoi(key.c_str() + 1);
    if (n >= 1 && n <= 24) return GDK_KEY_F1 + static_cast<guint>(n - 1);
  }
  return 0;
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const Accelerator& accelerator) {
  guint keyval = keyval_of(accelerator.key);
  if (keyval == 0) return;  // a key this toolkit has no name for: the item has no shortcut
  // Primary and control both become Control, so an accelerator with either or both set gives the
  // same shortcut; super and command share Super in the same way.
  auto mods = static_cast<GdkModifierType>(
      (accelerator.primary || accelerator.control ? GDK_CONTROL_MASK : 0) |
      (accelerator.shift ? GDK_SHIFT_MASK : 0) | (accelerator.alt ? GDK_MOD1_MASK : 0) |
      (accelerator.super || accelerator.command ? GDK_SUPER_MASK : 0));
  // The shortcut fires the item's own "activate" signal, so a key press and a click reach the same
  // handler. The visible flag makes the item show the shortcut beside its label.
  gtk_widget_add_accelerator(item, "activate", group, keyval, mods, GTK_ACCEL_VISIBLE);
}

// Both views point at string literals, so the struct can be returned by value freely. An empty
// label means that no item is built, an empty accelerator that the item has no shortcut.
struct Predefined {
  std::string_view label;  // "%s" stands for the application's name
  std::string_view accelerator;
};

Predefined predefined_of(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::about:
      return {"About %s", ""};
    case PredefinedItem::hide:
      return {"Hide %s", "Ctrl+H"};
    case PredefinedItem::quit:
      return {"Quit %s", "Ctrl+Q"};
    case PredefinedItem::undo:
      return {"Undo", "Ctrl+Z"};
    case PredefinedItem::redo:
      return {"Redo", "Ctrl+Shift+Z"};
    case PredefinedItem::cut:
      return {"Cut", "Ctrl+X"};
    case PredefinedItem::copy:
      return {"Copy", "Ctrl+C"};
    case PredefinedItem::paste:
      return {"Paste", "Ctrl+V"};
    case PredefinedItem::select_all:
      return {"Select All", "Ctrl+A"};
    case PredefinedItem::fullscreen:
      return {"Toggle Full Screen", "F11"};
    case PredefinedItem::minimize:
      return {"Minimize", "Ctrl+M"};
    case PredefinedItem::zoom:
      return {"Zoom", ""};
    case PredefinedItem::close_window:
      return {"Close Window", "Ctrl+W"};
    // Hide Others and Show All manage other applications' windows, which has no counterpart
    // on this desktop; they are left out of the menu.
    case PredefinedItem::hide_others:
    case PredefinedItem::show_all:
    case PredefinedItem::separator:
      break;
  }
  return {"", ""};
}

// Replaces the first "%s" only, and does not scan the inserted name again: "Quit %s" with the name
// "Notes" gives "Quit Notes". A label without the mark comes back unchanged.
std::string with_name(std::string_view label, const std::string& name) {
  std::string out(label);
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, name);
  return out;
}

// What a predefined item's activation needs to know, owned by the menu item widget.
struct PredefinedAction {
  GtkShell* shell;
  GtkWindow* window;  // the window whose menu bar holds the item
  PredefinedItem which;
  std::optional<AboutMetadata> about;
};

// Holds its own copy of the id, so the handler does not depend on the MenuItem it was built from.
// The signal connection owns it and deletes it when the handler goes.
struct CustomAction {
  GtkShell* shell;
  std::string id;
};

// Where a check item keeps its id and the handler that reports it, so the program can set the
// mark without the change being reported as the user's choice.
constexpr const char* kCheckIdKey = "vantro-check-id";
constexpr const char* kCheckHandlerKey = "vantro-check-handler";

// A title with its mnemonic: underscores of the text doubled, one before the mnemonic letter.
std::string mnemonic_label(const Submenu& submenu) {
  std::string out;
  for (std::size_t i = 0; i < submenu.title.size(); ++i) {
    if (i == submenu.mnemonic) out += '_';
    if (submenu.title[i] == '_') out += '_';
    out += submenu.title[i];
  }
  return out;
}

void set_check_marks(GtkWidget* menu_shell, std::string_view id, bool checked) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_shell));
  for (GList* node = children; node; node = node->next) {
    auto* child = static_cast<GtkWidget*>(node->data);
    if (GTK_IS_MENU_ITEM(child)) {
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child))) {
        set_check_marks(sub, id, checked);
      }
    }
    const auto* item_id =
        static_cast<const std::string*>(g_object_get_data(G_OBJECT(child), kCheckIdKey));
    if (!GTK_IS_CHECK_MENU_ITEM(child) || !item_id || *item_id != id) continue;
    // Setting the mark activates the item; that activation is not the user's.
    const auto handler =
        reinterpret_cast<gulong>(g_object_get_data(G_OBJECT(child), kCheckHandlerKey));
    g_signal_handler_block(child, handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(child), checked);
    g_signal_handler_unblock(child, handler);
  }
  g_list_free(children);
}

}  // namespace

// A realised bar answers with the height it was given. Before that no real allocation can be
// relied on, so the natural height the bar would ask for stands in.
int GtkShell::menu_height(const GtkShellWindow& w) {
  if (!w.menu_bar) return 0;
  if (gtk_widget_get_realized(w.menu_bar)) return gtk_widget_get_allocated_height(w.menu_bar);
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(w.menu_bar, &minimum, &natural);
  return natural;
}

Result<void> GtkShell::set_app_menu_impl(const MenuBar& menu) {
  // Stored before the loop, because install_menu builds from app_menu_ and not from an argument.
  app_menu_ = menu;
  for (auto& [label, w] : windows_) install_menu(*w);
  return {};
}

Result<void> GtkShell::set_menu_item_checked_impl(std::string_view id, bool checked) {
  // Kept in the menu's description too, for the menu bars of windows made later.
  for (Submenu& submenu : app_menu_->menus) {
    for (MenuItem& item : submenu.items) {
      if (item.is_custom() && item.checkable && item.id == id) item.checked = checked;
    }
  }
  for (auto& [label, w] : windows_) {
    if (w->menu_bar) set_check_marks(w->menu_bar, id, checked);
  }
  return {};
}

void GtkShell::install_menu(GtkShellWindow& w) {
  if (w.menu_bar) {
    gtk_widget_destroy(w.menu_bar);
    w.menu_bar = nullptr;
  }
  if (w.accel_group) {
    gtk_window_remove_accel_group(w.window, w.accel_group);
    g_object_unref(w.accel_group);
    w.accel_group = nullptr;
  }
  if (!app_menu_) return;
  w.accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(w.window, w.accel_group);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : app_menu_->menus) {
    // The mnemonic only underlines a letter: the label's text and accessible name stay the title.
    GtkWidget* top = submenu.mnemonic < submenu.title.size()
                         ? gtk_menu_item_new_with_mnemonic(mnemonic_label(submenu).c_str())
                         : gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), w.accel_group);
    for (const MenuItem& item : submenu.items) {
      if (GtkWidget* widget = build_menu_item(w, item)) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
      }
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  w.menu_bar = bar;
  gtk_box_pack_start(w.box, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

GtkWidget* GtkShell::build_menu_item(GtkShellWindow& w, const MenuItem& item) {
  if (item.is_custom()) {
    GtkWidget* widget = item.checkable ? gtk_check_menu_item_new_with_label(item.label.c_str())
                                       : gtk_menu_item_new_with_label(item.label.c_str());
    if (item.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.accelerator) add_accelerator(widget, w.accel_group, *item.accelerator);
    auto* action = new CustomAction{this, item.id};
    // The check item's own handler turns the mark over before this one reports the id.
    const gulong handler = g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* a = static_cast<CustomAction*>(data);
          a->shell->emit_menu_event(a->id);
        }),
        action, +[](gpointer data, GClosure*) { delete static_cast<CustomAction*>(data); },
        GConnectFlags{});
    if (item.checkable) {
      g_object_set_data_full(
          G_OBJECT(widget), kCheckIdKey, new std::string(item.id),
          +[](gpointer data) { delete static_cast<std::string*>(data); });
      g_object_set_data(G_OBJECT(widget), kCheckHandlerKey, reinterpret_cast<gpointer>(handler));
    }
    return widget;
  }
  PredefinedItem which = *item.predefined_;
  if (which == PredefinedItem::separator) return gtk_separator_menu_item_new();
  Predefined spec = predefined_of(which);
  if (spec.label.empty()) return nullptr;
  std::string name = item.about ? item.about->name : options().app_name;
  GtkWidget* widget = gtk_menu_item_new_with_label(with_name(spec.label, name).c_str());
  if (!spec.accelerator.empty()) {
    if (auto accelerator = Accelerator::parse(spec.accelerator)) {
      add_accelerator(widget, w.accel_group, *accelerator);
    }
  }
  auto* action = new PredefinedAction{this, w.window, which, item.about};
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<PredefinedAction*>(data);
        a->shell->run_predefined_on(a->window, a->which, a->about);
      }),
      action, +[](gpointer data, GClosure*) { delete static_cast<PredefinedAction*>(data); },
      GConnectFlags{});
  return widget;
}

void GtkShell::run_predefined_on(GtkWindow* window, PredefinedItem which,
                                 const std::optional<AboutMetadata>& about) {
  GtkShellWindow* w = nullptr;
  for (auto& [label, record] : windows_) {
    if (record->window == window) w = record.get();
  }
  if (!w) return;
  auto edit = [w](const char* command) {
    webkit_web_view_execute_editing_command(w->view, command);
  };
  switch (which) {
    case PredefinedItem::about: {
      std::string name = about ? about->name : options().app_name;
      present_about(window, name, about ? about->version : std::string(),
                    about ? about->copyright : std::string());
      break;
    }
    case PredefinedItem::hide:
      // The application's windows go out of sight; every show path brings them back.
      for (auto& [label, record] : windows_) gtk_widget_hide(GTK_WIDGET(record->window));
      break;
    case PredefinedItem::quit:
      // A menu item is activated only inside the loop, so the request cannot find it stopped.
      (void)request_exit_impl(0);
      break;
    case PredefinedItem::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::fullscreen:
      if (w->state & GDK_WINDOW_STATE_FULLSCREEN) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
    case PredefinedItem::minimize:
      gtk_window_iconify(window);
      break;
    case PredefinedItem::zoom:
      if (w->state & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    case PredefinedItem::close_window:
      // The same path as the title bar's close button: a close request the listeners may cancel.
      gtk_window_close(window);
      break;
    case PredefinedItem::hide_others:
    case PredefinedItem::show_all:
    case PredefinedItem::separator:
      break;
  }
}

}  // namespace vantro::shell
