/*
 * Publishes one tray icon and its menu on the session bus and turns the host's D-Bus calls into
 * the program's click and menu callbacks. GtkStatusItem::create decodes the icons, exports the
 * object, requests a bus name and builds the menu. Main-loop callbacks then register the item once
 * its name is owned and a watcher is present. After that the host pulls state through on_get and
 * property, while set_label and theme_changed only change members and emit signals that make it
 * read again. GLib holds raw pointers to the item, so the destructor must withdraw each
 * registration.
 */
#include "shell/gtk/gtk_status_item.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <utility>

#include "shell/gtk/gobject_ptr.hpp"

namespace vantro::shell {
namespace {

// The watcher is given only a bus name, so hosts look for the item at this fixed path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Used twice: the menu server is created at this path and the Menu property announces it. The two
// must agree or the host finds no menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks calls against this description before it reaches on_method or on_get. A new
// property needs an entry here and a branch in property(), with the same type in both; a new
// method needs an entry here and a branch in on_method.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// With no children GVariant cannot infer an element type, so it is named here; the host still gets
// a well-typed empty array.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// dbusmenu labels mark a mnemonic with "_"; the program's labels have none.
std::string escape_mnemonics(std::string_view label) {
  std::string out;
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// ARGB32 in network byte order, as hosts want it.
[[nodiscard]] Result<GtkStatusItem::Pixmap> decode_pixmap(std::string_view png_bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GErrorHolder error;
  const auto* png = reinterpret_cast<const guchar*>(png_bytes.data());
  // The close is part of decoding: it tells the loader that no more data comes, so a truncated
  // file is reported here and not taken as a finished image.
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png, png_bytes.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out())) {
    return std::unexpected(error.to_error(ErrorKind::parse, "the status item's icon"));
  }
  // The loader owns this pixbuf, so it is not unreferenced here and its pixels are copied out
  // before the loader goes.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return fail(ErrorKind::parse, "the status item's icon is not an 8-bit RGB(A) image");
  }
  GtkStatusItem::Pixmap out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Rows can carry padding, so the row offset uses the stride and not width * channels. With 3
      // channels, width 3 and a stride of 12, the pixel at x = 2, y = 1 starts at 12 + 6 = 18.
      const guchar* p = pixels + y * stride + x * channels;
      // Alpha goes first, then red, green, blue: an RGBA pixel 10, 20, 30, 128 is stored as 128,
      // 10, 20, 30. An image without alpha is written as fully opaque.
      out.argb.push_back(static_cast<char>(alpha ? p[3] : 0xFF));
      for (int c = 0; c < 3; ++c) out.argb.push_back(static_cast<char>(p[c]));
    }
  }
  return out;
}

// Data of one menu entry's signal closure. It shares the callback's holder and does not point at
// the item, so an activation that arrives after the item is destroyed finds an empty function
// instead of freed memory.
struct MenuActivation {
  std::shared_ptr<std::function<void(std::string_view)>> on_menu;
  std::string id;
};

}  // namespace

// setup.options must not be null and is only read during this call; what the item needs later is
// copied out. On an early return the unique_ptr runs the destructor, which releases just the
// handles obtained so far.
Result<std::unique_ptr<GtkStatusItem>> GtkStatusItem::create(Setup setup) {
  const StatusItemOptions& options = *setup.options;
  std::unique_ptr<GtkStatusItem> item(new GtkStatusItem());
  item->id_ = options.id;
  item->item_id_ = std::move(setup.item_id);
  item->title_ = std::move(setup.title);
  item->tooltip_ = options.tooltip;
  item->icon_name_ = std::move(setup.icon_name);
  item->icon_theme_path_ = std::move(setup.icon_theme_path);
  item->item_is_menu_ = options.menu_on_left_click;
  item->on_click_ = std::move(setup.on_click);
  item->on_menu_ =
      std::make_shared<std::function<void(std::string_view)>>(std::move(setup.on_menu));

  // The icon as hosts want it, at each size it comes in.
  for (const std::string* png : [&] {
         // The main icon comes first, then the other sizes. The list holds pointers into options,
         // so no PNG data is copied.
         std::vector<const std::string*> all{&options.icon_png};
         for (const std::string& other : options.icon_png_sizes) all.push_back(&other);
         return all;
       }()) {
    // One undecodable size fails the whole creation; a partial set is never published.
    auto pixmap = decode_pixmap(*png);
    if (!pixmap) return std::unexpected(pixmap.error());
    item->pixmaps_.push_back(std::move(*pixmap));
  }
  if (options.icon_is_template) {
    // Without a colour source a template is painted black. A non-empty template_colour_ is also
    // what marks the item as a template in icon_pixmaps and theme_changed.
    item->template_colour_ = setup.template_colour
                                 ? std::move(setup.template_colour)
                                 : [] { return std::array<unsigned char, 3>{0, 0, 0}; };
  }

  GErrorHolder error;
  item->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!item->bus_) {
    return std::unexpected(
        error.to_error(ErrorKind::platform, "no session bus for the status item"));
  }
  // Already off where the shell holds the bus; the item itself must never end the program.
  g_dbus_connection_set_exit_on_close(item->bus_, FALSE);
  // The process id and the sequence keep names apart between programs and between items of one
  // program: process 4120 with sequence 2 gives "org.kde.StatusNotifierItem-4120-2".
  item->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                    std::to_string(setup.sequence);
  if (auto exported = item->export_item(); !exported) return std::unexpected(exported.error());
  item->export_menu(options.menu);
  return item;
}

// The object is registered before the name is requested, so a host that learns the name can
// already read the properties. The name callbacks run from the main loop, by which time create has
// exported the menu too.
Result<void> GtkStatusItem::export_item() {
  GErrorHolder error;
  node_ = g_dbus_node_info_new_for_xml(kIntrospection, error.out());
  if (!node_) return std::unexpected(error.to_error(ErrorKind::platform, "status item interface"));
  // The empty third slot is the property setter: the interface declares its properties read-only.
  static const GDBusInterfaceVTable vtable = {
      &GtkStatusItem::on_method, &GtkStatusItem::on_get, nullptr, {}};
  // The item is passed as a bare pointer with no destroy notify, so it must stay at this address
  // until the destructor unregisters the object.
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node_->interfaces[0], &vtable,
                                                 this, nullptr, error.out());
  if (object_id_ == 0) {
    return std::unexpected(error.to_error(ErrorKind::platform, "cannot export the status item"));
  }
  // Needed before the callbacks below can run, because register_with_watcher passes it to its
  // call.
  cancellable_ = g_cancellable_new();
  // Hosts find the item by this name; registration waits until it is ours and a watcher runs.
  name_id_ = g_bus_own_name_on_connection(
      bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* item = static_cast<GtkStatusItem*>(self);
        item->name_owned_ = true;
        item->register_with_watcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<GtkStatusItem*>(self)->name_owned_ = false;
      },
      this, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        // Also runs when a watcher comes back after a restart. The vanished handler has cleared
        // the flag by then, and the item registers again with the new watcher, which knows nothing
        // of it.
        auto* item = static_cast<GtkStatusItem*>(self);
        item->watcher_present_ = true;
        item->register_with_watcher();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<GtkStatusItem*>(self)->watcher_present_ = false;
      },
      this, nullptr);
  return {};
}

// Builds a flat menu once, from the items given at creation. Custom items and separators are
// appended in their given order; other predefined items are dropped.
void GtkStatusItem::export_menu(const std::vector<MenuItem>& items) {
  menu_server_ = dbusmenu_server_new(kMenuPath);
  menu_root_ = dbusmenu_menuitem_new();
  for (const MenuItem& item : items) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    if (item.is_custom()) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL,
                                     escape_mnemonics(item.label).c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      // Owned by the signal closure: the destroy notify below deletes it when the entry's handler
      // goes away.
      auto* activation = new MenuActivation{on_menu_, item.id};
      g_signal_connect_data(
          entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
            auto* a = static_cast<MenuActivation*>(data);
            // The function is empty when the program gave no menu callback, and also after the
            // destructor has cleared it.
            if (*a->on_menu) (*a->on_menu)(a->id);
          }),
          activation, +[](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); },
          GConnectFlags{});
    } else if (item.predefined_ == PredefinedItem::separator) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      // The predefined items belong to the application menu; a tray menu has no use for them.
      g_object_unref(entry);
      continue;
    }
    dbusmenu_menuitem_child_append(menu_root_, entry);
    g_object_unref(entry);  // the root holds it
  }
  // The root is set after the entries are in, so the server starts from the whole menu.
  dbusmenu_server_set_root(menu_server_, menu_root_);
}

void GtkStatusItem::register_with_watcher() {
  // Both callbacks in export_item call this, in either order. The first finds one flag still false
  // and returns; the second sends the registration.
  if (!name_owned_ || !watcher_present_) return;
  // The answer changes nothing: a watcher that refuses simply shows no item.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        // The result must be finished even though it is ignored. This callback gets no item
        // pointer, so it may run after a cancel, when the item is gone.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) g_variant_unref(reply);
      },
      nullptr);
}

GtkStatusItem::~GtkStatusItem() {
  // Clears the function inside the shared holder, not just this pointer to it, so menu closures
  // that still hold it stop calling into the program.
  if (on_menu_) *on_menu_ = nullptr;
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  // These come before the connection is released, since they act on it and end the callbacks that
  // carry this item's pointer. Zero ids and null pointers mean the step was not reached in create.
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (menu_root_) g_object_unref(menu_root_);
  if (node_) g_dbus_node_info_unref(node_);
  if (bus_) {
    // The unregistration reaches the bus before the process goes.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

// The label starts empty, so a first call with nullopt or "" sends nothing. Setting "$5.00" twice
// emits signals for the first call only.
void GtkStatusItem::set_label(std::optional<std::string_view> text) {
  std::string label = text ? std::string(*text) : std::string();
  // Hosts fetch the properties again on each signal; an unchanged text is not news.
  if (label == label_) return;
  // Stored before the signals go out, because hosts answer them by reading the properties, which
  // come from this member.
  label_ = std::move(label);
  emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), kLabelGuide));
  emit("NewToolTip", nullptr);
}

// The null destination broadcasts to each listener on the bus. A floating params is consumed by
// the call, so callers do not release it; null stands for a signal without arguments.
void GtkStatusItem::emit(const char* signal, GVariant* params) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, params, nullptr);
}

void GtkStatusItem::theme_changed() {
  if (!template_colour_) return;
  // Found again when a host next reads the pixmaps, which the signal asks it to do.
  painted_.reset();
  emit("NewIcon", nullptr);
  // The tooltip carries the pixmaps as well, so it is out of date along with the icon.
  emit("NewToolTip", nullptr);
}

// Const for its callers, yet it may repaint the mutable pixmaps on the first read after creation
// or a theme change. Later reads reuse the painted bytes.
GVariant* GtkStatusItem::icon_pixmaps() const {
  if (template_colour_ && !painted_) {
    // A template keeps only the alpha channel and takes one colour for every pixel.
    painted_ = template_colour_();
    for (Pixmap& pixmap : pixmaps_) {
      // Each pixel is four bytes with alpha at i, so only i + 1 to i + 3 are overwritten. With the
      // colour 0, 0, 0 a pixel 128, 255, 255, 255 becomes 128, 0, 0, 0. As alpha survives, the
      // same buffer can be repainted for the next theme.
      for (std::size_t i = 0; i < pixmap.argb.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c)
          pixmap.argb[i + 1 + c] = static_cast<char>((*painted_)[c]);
      }
    }
  }
  std::vector<GVariant*> entries;
  for (const Pixmap& pixmap : pixmaps_) {
    // The bytes are copied into the variant, so a later repaint cannot alter a reply already
    // built.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    entries.push_back(g_variant_new("(ii@ay)", pixmap.width, pixmap.height, bytes));
  }
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), entries.data(), entries.size());
}

// Returns a new floating value, which GDBus takes over, or null for a name it does not know. Types
// must match the introspection data.
GVariant* GtkStatusItem::property(std::string_view name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  // This is the protocol's Id. The separate id_ is the program's own and appears only in the click
  // events.
  if (name == "Id") return g_variant_new_string(item_id_.c_str());
  if (name == "Title") return g_variant_new_string(title_.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(icon_name_.c_str());
  if (name == "IconThemePath") return g_variant_new_string(icon_theme_path_.c_str());
  if (name == "XAyatanaLabelGuide") return g_variant_new_string(kLabelGuide);
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "IconPixmap") return icon_pixmaps();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  // The four fields are icon name, pixmaps, title and description. Reading the tooltip can
  // therefore be what first asks for a template's colour.
  if (name == "ToolTip") {
    // Hosts without labels show the title and the description on hover: the description is
    // the text, so the figure is there too.
    return g_variant_new("(s@a(iiay)ss)", icon_name_.c_str(), icon_pixmaps(), tooltip_.c_str(),
                         label_.c_str());
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(item_is_menu_);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "XAyatanaLabel") return g_variant_new_string(label_.c_str());
  if (name == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
  return nullptr;
}

GVariant* GtkStatusItem::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError** error, gpointer self) {
  GVariant* value = static_cast<GtkStatusItem*>(self)->property(name);
  // GDBus expects an error to be set whenever a getter returns null.
  if (!value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

void GtkStatusItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                              gpointer self) {
  auto* item = static_cast<GtkStatusItem*>(self);
  const std::string_view name(method);
  // The caller is answered first: what the click does is none of its concern.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    item->deliver_clicks(MouseButton::left);
  } else if (name == "SecondaryActivate") {
    item->deliver_clicks(MouseButton::middle);
  } else if (name == "ContextMenu") {
    // The host opens the menu itself (Menu); the program sees the right button's click.
    item->deliver_clicks(MouseButton::right);
  }
}

// The host reports one activation, not a press and a release, so both are made up here, in that
// order, for code that waits for either. The position the host sent is not passed on.
void GtkStatusItem::deliver_clicks(MouseButton button) {
  if (!on_click_) return;
  on_click_(TrayEvent{id_, TrayEventKind::click, button, ButtonState::down});
  on_click_(TrayEvent{id_, TrayEventKind::click, button, ButtonState::up});
}

}  // namespace vantro::shell
