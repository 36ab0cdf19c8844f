// Windows: creation, the window operations, the facts queries and the window's own signals.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "shell/gtk/gtk_compat.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace vantro::shell {
namespace {

// GTK works in application pixels (logical points); the shell's interface in physical pixels,
// their product with the window's scale factor. The sums are 64-bit and clamped, since a size
// may come from a file written anywhere.
std::int64_t to_logical(std::int64_t physical, double scale) {
  return std::llround(static_cast<double>(physical) / scale);
}
// The largest window extent X11, and so GDK, can carry.
constexpr std::int64_t max_extent = 32767;
int to_extent(std::int64_t logical) {
  return static_cast<int>(std::clamp<std::int64_t>(logical, 1, max_extent));
}
int to_logical_coordinate(std::int64_t physical, double scale) {
  return static_cast<int>(std::clamp<std::int64_t>(to_logical(physical, scale), INT_MIN, INT_MAX));
}
std::uint32_t to_physical_size(int logical, double scale) {
  return static_cast<std::uint32_t>(std::llround(std::max(0, logical) * scale));
}
std::int32_t to_physical_coordinate(int logical, double scale) {
  return static_cast<std::int32_t>(std::llround(logical * scale));
}

// A value the program set reads back exactly as it was set while the window is still where
// that request put it, even when it does not divide by the scale factor.
PhysicalPosition exact_position(int x, int y, double scale,
                                const std::optional<PhysicalPosition>& requested) {
  if (requested && to_logical(requested->x, scale) == x && to_logical(requested->y, scale) == y) {
    return *requested;
  }
  return {to_physical_coordinate(x, scale), to_physical_coordinate(y, scale)};
}
PhysicalSize exact_size(int width, int height, double scale,
                        const std::optional<PhysicalSize>& requested) {
  if (requested && std::max<std::int64_t>(1, to_logical(requested->width, scale)) == width &&
      std::max<std::int64_t>(1, to_logical(requested->height, scale)) == height) {
    return *requested;
  }
  return {to_physical_size(width, scale), to_physical_size(height, scale)};
}

bool on_screen(const GtkShellWindow& record) {
  return gtk_widget_get_mapped(GTK_WIDGET(record.window)) &&
         gtk_widget_get_realized(GTK_WIDGET(record.window));
}

// The outer position is the top-left corner of the window manager's frame: a move request
// with the default (north-west) gravity places exactly that corner, so what is set reads back.
std::optional<PhysicalPosition> outer_position_of(const GtkShellWindow& record) {
  if (!gtk_compat::has_global_positions(GTK_WIDGET(record.window))) return std::nullopt;
  if (!on_screen(record)) return record.known_position;
  const double scale = gtk_compat::widget_scale(GTK_WIDGET(record.window));
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(record.window)), &frame);
  return exact_position(frame.x, frame.y, scale, record.requested_position);
}

// The inner size is the web view's area: the window's client area less the menu bar above it.
PhysicalSize inner_size_of(const GtkShellWindow& record, int menu) {
  if (!on_screen(record)) return record.known_size;
  const double scale = gtk_compat::widget_scale(GTK_WIDGET(record.window));
  int width = 0, height = 0;
  gtk_window_get_size(record.window, &width, &height);
  return exact_size(width, std::max(0, height - menu), scale, record.requested_size);
}

// The frame with the window inside it: on screen and at the size last asked for, the frame's
// own extents; otherwise the size the window is about to take, its menu bar and the frame it
// has or last had.
PhysicalSize outer_size_of(const GtkShellWindow& record, int menu) {
  const double scale = gtk_compat::widget_scale(GTK_WIDGET(record.window));
  if (on_screen(record)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(record.window)), &frame);
    int width = 0, height = 0;
    gtk_window_get_size(record.window, &width, &height);
    record.frame_extra_width = std::max(0, frame.width - width);
    record.frame_extra_height = std::max(0, frame.height - height);
    if (!record.pending_size) {
      return {to_physical_size(frame.width, scale), to_physical_size(frame.height, scale)};
    }
  }
  const PhysicalSize inner = record.pending_size.value_or(record.known_size);
  const auto extra = [scale](int logical) { return to_physical_size(logical, scale); };
  return {inner.width + extra(record.frame_extra_width),
          inner.height + extra(menu + record.frame_extra_height)};
}

// The window's height for an inner height: the menu bar sits above the web view.
// On X11 GTK sends a requested move or resize in its next layout pass, but a maximise or
// full-screen request at once: the window manager would then take the old geometry as the one
// to return to. Sending the geometry first makes the restored size the one a user gets back.
// (A Wayland compositor gets size and state together with the window's next frame; flushing
// there would replace the requested size by the default one.)
void send_pending_geometry(GtkWindow* window) {
  if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
      gtk_compat::has_global_positions(GTK_WIDGET(window))) {
    gtk_container_check_resize(GTK_CONTAINER(window));
  }
}

int outer_height(std::int64_t inner, int menu) {
  return to_extent(std::clamp<std::int64_t>(inner, 1, max_extent) + menu);
}

}  // namespace

GtkShellWindow* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::has_window_impl(std::string_view label) const {
  return find(label) != nullptr;
}

Result<void> GtkShell::create_window_impl(const WindowOptions& options) {
  auto record = std::make_unique<GtkShellWindow>();
  record->shell = this;
  record->label = options.label;
  record->min_inner_size = options.min_inner_size;

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  record->window = window;
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);

  auto view = create_web_view(*record, options);
  if (!view) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return std::unexpected(view.error());
  }
  record->view = *view;
  if (options.min_inner_size) {
    // The web view is the content area, so its minimum is the window's minimum inner size;
    // GTK turns it into the size hints the window manager enforces.
    gtk_widget_set_size_request(GTK_WIDGET(record->view),
                                static_cast<int>(std::lround(options.min_inner_size->width)),
                                static_cast<int>(std::lround(options.min_inner_size->height)));
  }
  record->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(record->box, GTK_WIDGET(record->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->box));
  if (app_menu_) install_menu(*record);
  // The inner size is the web view's; the menu bar sits above it.
  const int width = to_extent(std::llround(options.inner_size.width));
  const int height = to_extent(std::llround(options.inner_size.height));
  gtk_window_set_default_size(window, width, outer_height(height, menu_height(*record)));

  GtkShellWindow* raw = record.get();
  {
    // Until the window is first on screen, its geometry is what it was created with.
    const double scale = gtk_compat::widget_scale(GTK_WIDGET(window));
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    raw->known_position = {to_physical_coordinate(x, scale), to_physical_coordinate(y, scale)};
    raw->known_size = {to_physical_size(width, scale), to_physical_size(height, scale)};
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(&GtkShell::on_configure), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), raw);
  windows_.emplace(options.label, std::move(record));

  gtk_widget_show(GTK_WIDGET(raw->box));
  start_web_view(*raw, options.url);
  // Mapping the window does not take the focus by itself; the focus operation does, so a
  // window restored as hidden at the last quit does not steal it.
  if (options.visible) gtk_compat::show_without_focus(window);
  return {};
}

Result<void> GtkShell::window_op_impl(std::string_view label, WindowOp op) {
  GtkShellWindow* w = find(label);
  GtkWindow* window = w->window;
  switch (op) {
    case WindowOp::show:
      // GTK places a window it maps again as if it were new (centred); it comes back where it
      // was when it was hidden instead.
      if (!on_screen(*w) && (w->configured || w->requested_position)) {
        const double scale = gtk_compat::widget_scale(GTK_WIDGET(window));
        gtk_window_move(window, to_logical_coordinate(w->known_position.x, scale),
                        to_logical_coordinate(w->known_position.y, scale));
      }
      gtk_widget_show(GTK_WIDGET(window));
      if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_raise(gdk_window);
      }
      break;
    case WindowOp::hide:
      if (on_screen(*w)) {
        if (auto position = outer_position_of(*w)) w->known_position = *position;
        w->known_size = inner_size_of(*w, menu_height(*w));
      }
      gtk_widget_hide(GTK_WIDGET(window));
      break;
    case WindowOp::focus:
      if (!w->pending_startup_id.empty()) {
        gtk_compat::apply_startup_id(window, w->pending_startup_id);
        w->pending_startup_id.clear();
      }
      gtk_window_present_with_time(window, gtk_compat::present_time(window));
      break;
    case WindowOp::minimize:
      gtk_window_iconify(window);
      break;
    case WindowOp::unminimize:
      gtk_window_deiconify(window);
      break;
    case WindowOp::maximize:
      send_pending_geometry(window);
      gtk_window_maximize(window);
      break;
    case WindowOp::unmaximize:
      gtk_window_unmaximize(window);
      break;
  }
  return {};
}

Result<void> GtkShell::set_fullscreen_impl(std::string_view label, bool on) {
  GtkWindow* window = find(label)->window;
  if (on) {
    send_pending_geometry(window);
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
  return {};
}

Result<void> GtkShell::set_decorations_impl(std::string_view label, bool on) {
  gtk_window_set_decorated(find(label)->window, on);
  return {};
}

Result<void> GtkShell::set_activation_impl(std::string_view label, const Activation& activation) {
  GtkShellWindow* w = find(label);
  if (!gtk_compat::take_activation_token(w->window, activation.wayland_token()))
    w->pending_startup_id = activation.startup_id;
  return {};
}

Result<void> GtkShell::set_position_impl(std::string_view label, PhysicalPosition position) {
  GtkShellWindow* w = find(label);
  const double scale = gtk_compat::widget_scale(GTK_WIDGET(w->window));
  w->requested_position = position;
  if (!on_screen(*w)) w->known_position = position;
  gtk_window_move(w->window, to_logical_coordinate(position.x, scale),
                  to_logical_coordinate(position.y, scale));
  return {};
}

Result<void> GtkShell::set_inner_size_impl(std::string_view label, PhysicalSize size) {
  GtkShellWindow* w = find(label);
  const double scale = gtk_compat::widget_scale(GTK_WIDGET(w->window));
  const int width = to_extent(to_logical(size.width, scale));
  const int height = to_extent(to_logical(size.height, scale));
  w->requested_size = size;
  // What GTK will make of the request: within what a window can be and no smaller than the
  // minimum, which is in application pixels and so grows with the scale. Off screen it is what
  // the size reads back as.
  int shown_width = width, shown_height = height;
  if (w->min_inner_size) {
    shown_width = std::max(width, static_cast<int>(std::lround(w->min_inner_size->width)));
    shown_height = std::max(height, static_cast<int>(std::lround(w->min_inner_size->height)));
  }
  w->pending_size = exact_size(shown_width, shown_height, scale, size);
  if (!on_screen(*w)) w->known_size = *w->pending_size;
  gtk_window_resize(w->window, width, outer_height(height, menu_height(*w)));
  return {};
}

Result<Shell::WindowFacts> GtkShell::window_facts_impl(std::string_view label) const {
  const GtkShellWindow* w = find(label);
  GtkWindow* window = w->window;
  WindowFacts facts;
  facts.inner_size = inner_size_of(*w, menu_height(*w));
  facts.outer_size = outer_size_of(*w, menu_height(*w));
  facts.outer_position = outer_position_of(*w);
  facts.maximized = (w->state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  facts.minimized = (w->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  facts.fullscreen = (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  facts.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  facts.decorated = gtk_window_get_decorated(window);
  facts.resizable = gtk_window_get_resizable(window);
  facts.scale_factor = gtk_compat::widget_scale(GTK_WIDGET(window));
  return facts;
}

Result<std::vector<Monitor>> GtkShell::monitors_impl() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(ErrorKind::platform, "no display");
  std::vector<Monitor> monitors;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{}, work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    double scale = gdk_monitor_get_scale_factor(monitor);
    // GDK gives monitors in application pixels, the same space as window positions.
    monitors.push_back(Monitor{
        {to_physical_coordinate(area.x, scale), to_physical_coordinate(area.y, scale)},
        {to_physical_size(area.width, scale), to_physical_size(area.height, scale)},
        scale,
        PhysicalSize{to_physical_size(work.width, scale), to_physical_size(work.height, scale)},
        PhysicalPosition{to_physical_coordinate(work.x, scale),
                         to_physical_coordinate(work.y, scale)}});
  }
  return monitors;
}

// ---- window signals ---------------------------------------------------------------------------

void GtkShell::emit_simple(GtkShellWindow& w, WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  event.label = w.label;
  emit_window_event(event);
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  WindowEvent event;
  event.kind = WindowEventKind::close_requested;
  event.label = w->label;
  w->shell->emit_window_event(event);
  // TRUE stops GTK's default handler, which would destroy the window.
  return event.close_prevented() ? TRUE : FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  GtkShell* shell = w->shell;
  std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  if (w->geometry_report) g_source_remove(w->geometry_report);
  if (w->accel_group) g_object_unref(w->accel_group);
  shell->windows_.erase(label);  // w is gone from here on
  WindowEvent event;
  event.kind = WindowEventKind::destroyed;
  event.label = label;
  shell->emit_window_event(event);
}

gboolean GtkShell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  // Reported once the events already queued have been handled: the window manager announces a
  // maximised or full-screen state just after the matching configure, and the report must see
  // the state that goes with the geometry.
  if (!w->geometry_report) {
    w->geometry_report =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkShell::report_geometry, w, nullptr);
  }
  return FALSE;
}

gboolean GtkShell::report_geometry(gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  w->geometry_report = 0;
  if (!on_screen(*w)) return G_SOURCE_REMOVE;
  GtkShell* shell = w->shell;
  const std::string label = w->label;
  const std::optional<PhysicalPosition> position = outer_position_of(*w);
  const PhysicalSize size = inner_size_of(*w, menu_height(*w));
  if (position) w->known_position = *position;
  w->known_size = size;
  w->pending_size.reset();
  const bool first = !w->configured;
  w->configured = true;
  // Without a global position there are no moves to report.
  const bool moved = position && (first || *position != w->last_position);
  const bool resized = first || size != w->last_size;
  if (position) w->last_position = *position;
  w->last_size = size;
  if (moved) {
    WindowEvent event;
    event.kind = WindowEventKind::moved;
    event.label = label;
    event.position = *position;
    shell->emit_window_event(event);
  }
  if (resized && shell->find(label)) {
    WindowEvent event;
    event.kind = WindowEventKind::resized;
    event.label = label;
    event.size = size;
    shell->emit_window_event(event);
  }
  return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
  static_cast<GtkShellWindow*>(data)->state = state->new_window_state;
  return FALSE;
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  w->shell->emit_simple(*w, WindowEventKind::focused);
  return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* w = static_cast<GtkShellWindow*>(data);
  w->shell->emit_simple(*w, WindowEventKind::unfocused);
  return FALSE;
}

}  // namespace vantro::shell
