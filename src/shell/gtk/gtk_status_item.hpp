#pragma once
// The status item as a freedesktop StatusNotifierItem on the session bus, written over GDBus,
// with its menu exported as com.canonical.dbusmenu by libdbusmenu-glib. Hosts that show text
// beside the icon read it from the XAyatanaLabel property; the others show only a tooltip on
// hover, so the text is also the tooltip's description.
//
// A template icon is named as a symbolic icon (IconName + IconThemePath), which panels recolour
// to their own text colour; its pixmap, in one colour, is for hosts that read only pixmaps.
//
// The item registers with org.kde.StatusNotifierWatcher whenever a watcher owns that name, so a
// desktop whose tray host starts late (or restarts) still gets it; a desktop without any host
// is not an error. Only the lack of a session bus is.
#include <gio/gio.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "shell/shell.hpp"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace vantro::shell {

class GtkStatusItem {
 public:
  struct Setup {
    const StatusItemOptions* options = nullptr;
    std::string item_id;  // the protocol's Id: the application's, stable across launches
    std::string title;    // the application's name
    int sequence = 1;     // n of the bus name org.kde.StatusNotifierItem-<pid>-<n>
    // The icon's colour when it is drawn as a template (red, green, blue). Asked for when a host
    // first reads the pixmap (and first after each theme change), on the UI thread: finding it
    // styles widgets, which start-up need not wait for.
    std::function<std::array<unsigned char, 3>()> template_colour;
    // The symbolic icon hosts should show, and the folder to search for it; empty: pixmap only.
    std::string icon_name;
    std::string icon_theme_path;
    // Called on the UI thread, after the D-Bus call has been answered.
    std::function<void(const TrayEvent&)> on_click;
    std::function<void(std::string_view item_id)> on_menu;
  };

  // Exports the item and its menu on the session bus. Fails when there is no session bus or
  // the icon is not a PNG. UI thread.
  [[nodiscard]] static Result<std::unique_ptr<GtkStatusItem>> create(Setup setup);
  ~GtkStatusItem();
  GtkStatusItem(const GtkStatusItem&) = delete;
  GtkStatusItem& operator=(const GtkStatusItem&) = delete;

  // nullopt (or an empty text) shows only the icon and empties the tooltip's description.
  // UI thread.
  void set_label(std::optional<std::string_view> text);

  // The theme or its dark preference changed: the template's colour is found again and hosts
  // are told to fetch the icon. UI thread.
  void theme_changed();

  // One size of the icon: ARGB32, network byte order.
  struct Pixmap {
    int width = 0, height = 0;
    std::string argb;
  };

  // The width hosts reserve for the text: a net worth in the tens of millions, with cents.
  static constexpr const char* kLabelGuide = "$00,000,000.00";

 private:
  GtkStatusItem() = default;
  [[nodiscard]] Result<void> export_item();
  void export_menu(const std::vector<MenuItem>& items);
  void register_with_watcher();
  GVariant* property(std::string_view name) const;
  GVariant* icon_pixmaps() const;
  void emit(const char* signal, GVariant* params);
  void deliver_clicks(MouseButton button);

  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* iface, const gchar* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar* sender, const gchar* path,
                          const gchar* iface, const gchar* name, GError** error, gpointer self);

  std::string id_;
  std::string item_id_;
  std::string title_;
  std::string tooltip_;
  std::string bus_name_;
  std::string label_;
  std::string icon_name_;
  std::string icon_theme_path_;
  bool item_is_menu_ = false;
  // Every size of the icon; a template's colour is filled in when a host reads them, and again
  // after the theme changes.
  mutable std::vector<Pixmap> pixmaps_;
  std::function<std::array<unsigned char, 3>()> template_colour_;
  mutable std::optional<std::array<unsigned char, 3>> painted_;
  std::function<void(const TrayEvent&)> on_click_;
  // Shared with the menu entries' signal closures, which may outlive the item by a little.
  std::shared_ptr<std::function<void(std::string_view)>> on_menu_;

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  GCancellable* cancellable_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
};

}  // namespace vantro::shell
