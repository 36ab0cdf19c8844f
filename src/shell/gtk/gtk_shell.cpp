#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "common/diagnostics.hpp"
#include "common/self_executable.hpp"
#include "shell/gtk/gtk_compat.hpp"
#include "shell/gtk/status_icon_path.hpp"

namespace vantro::shell {
namespace {

constexpr const char* kStatusIconName = "vantro-tray-symbolic";

// The text colour of a menu bar's entry as the theme really draws it. Only a styled widget
// answers that: one inside a realised window, with the menu bar > menuitem path the theme's
// rules match (an unplaced GtkMenuBar reports the default, white, under every theme).
GdkRGBA menu_bar_text_colour() {
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* entry = gtk_menu_item_new_with_label("Vantro");
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), entry);
  gtk_container_add(GTK_CONTAINER(window), bar);
  gtk_widget_show_all(window);
  GdkRGBA colour{0, 0, 0, 1};
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
  gtk_style_context_get_color(gtk_widget_get_style_context(label ? label : entry),
                              GTK_STATE_FLAG_NORMAL, &colour);
  gtk_widget_destroy(window);
  return colour;
}

// The folder that holds the application, where the tarball and the build tree keep the icon.
std::filesystem::path application_directory() {
  auto exe = self_executable();
  return exe ? exe->parent_path() : std::filesystem::path();
}

std::vector<std::string> icon_data_dirs() {
  std::vector<std::string> dirs{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); d && *d; ++d) dirs.emplace_back(*d);
  return dirs;
}

}  // namespace

GtkShell::GtkShell(ShellOptions options)
    : Shell(std::move(options)), queue_(DispatchQueue::create()) {}

Result<std::unique_ptr<GtkShell>> GtkShell::create(ShellOptions options) {
  // First, so it runs while the toolkit and the rest of the program come up.
  WebSandbox sandbox = WebSandbox::start();
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(ErrorKind::platform, "cannot open the display (GTK failed to initialise)");
  }
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(options)));
  shell->sandbox_.emplace(std::move(sandbox));
  shell->set_ui_thread(std::this_thread::get_id());
  shell->hold_buses();
  if (auto ok = shell->init_web_context(); !ok) return std::unexpected(ok.error());
  shell->watch_network();
  // Logout, shutdown and a terminal's ^C are normal quit requests: the loop ends with 0 and
  // the exit handling runs.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    shell->signal_sources_.push_back(
        g_unix_signal_add(sig, &GtkShell::on_quit_signal, shell.get()));
  }
  return shell;
}

GtkShell::~GtkShell() {
  for (guint source : signal_sources_) g_source_remove(source);
  unwatch_network();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (gulong handler : theme_handlers_) g_signal_handler_disconnect(settings, handler);
  }
  status_items_.clear();
  release_buses();
  queue_->close();
  // Handlers go first so tearing the windows down reports nothing into a half-destroyed shell.
  auto windows = std::move(windows_);
  for (auto& [label, w] : windows) {
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    if (w->geometry_report) g_source_remove(w->geometry_report);
    gtk_widget_destroy(GTK_WIDGET(w->window));
    if (w->accel_group) g_object_unref(w->accel_group);
  }
  completions_.settle();
}

// ---- threads and the loop ---------------------------------------------------------------------

void GtkShell::dispatch_impl(std::function<void()> fn) {
  queue_->push(std::move(fn));
}

Result<int> GtkShell::run_impl() {
  {
    std::lock_guard lock(exit_mutex_);
    looping_ = true;
  }
  // The set-up step runs inside the loop, as its first piece of work.
  queue_->push([this] {
    if (auto ready = emit_ready(); !ready) {
      ready_error_ = ready.error();
      gtk_main_quit();
      return;
    }
    const bool mapped = std::any_of(windows_.begin(), windows_.end(), [](const auto& entry) {
      return gtk_widget_get_mapped(GTK_WIDGET(entry.second->window)) != FALSE;
    });
    if (!mapped) gtk_compat::notify_startup_complete();
    quit_loop_if_asked();
  });
  gtk_main();
  int code = 0;
  {
    std::lock_guard lock(exit_mutex_);
    looping_ = false;
    code = exit_code_.value_or(0);
  }
  if (ready_error_) return std::unexpected(*ready_error_);
  emit_run_event(RunEvent{RunEventKind::exit, false, code});
  return code;
}

Result<void> GtkShell::request_exit_impl(int code) {
  {
    std::lock_guard lock(exit_mutex_);
    // Before the loop runs, or once it has ended, no loop will honour the request; a caller on
    // another thread that waits for the loop to end (a restart) must hear so and act itself.
    if (!looping_) return fail(ErrorKind::not_found, "the run loop is not running");
    if (!exit_code_) exit_code_ = code;
  }
  // Through the queue, so work requested before the exit still runs first.
  queue_->push([this] { quit_loop_if_asked(); });
  return {};
}

void GtkShell::quit_loop_if_asked() {
  bool quit = false;
  {
    std::lock_guard lock(exit_mutex_);
    quit = looping_ && exit_code_.has_value();
  }
  if (quit && gtk_main_level() > 0) gtk_main_quit();
}

gboolean GtkShell::on_quit_signal(gpointer self) {
  // Refused only when the loop is not running: then the program is already on its way out.
  (void)static_cast<GtkShell*>(self)->request_exit_impl(0);
  return G_SOURCE_CONTINUE;
}

// ---- the system URL opener --------------------------------------------------------------------

Result<void> GtkShell::open_url_impl(std::string_view url) {
  // GIO picks the desktop's default handler for the scheme (x-scheme-handler/<scheme>), the
  // same one xdg-open would use, and names no application itself.
  std::string text(url);
  GErrorHolder error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
    return std::unexpected(error.to_error(ErrorKind::platform, "cannot open " + text));
  }
  return {};
}

// ---- the status item --------------------------------------------------------------------------

Result<void> GtkShell::create_status_item_impl(const StatusItemOptions& item_options) {
  GtkStatusItem::Setup setup;
  setup.options = &item_options;
  setup.item_id = options().app_id.empty() ? item_options.id : options().app_id;
  setup.title = options().app_name;
  setup.sequence = ++status_item_sequence_;
  // A template icon is the symbolic icon, which the panel recolours itself. Its pixmap, for hosts
  // that read only pixmaps, takes the theme's menu-bar text colour.
  if (item_options.icon_is_template) {
    setup.icon_theme_path =
        status_icon_theme_path(application_directory(), icon_data_dirs(), kStatusIconName);
    if (!setup.icon_theme_path.empty()) {
      setup.icon_name = kStatusIconName;
    } else {
      // Panels that read only names would show a placeholder: leave them the pixmap instead.
      report_silent_failure("status item", "no vantro-tray-symbolic icon beside the program or "
                                           "in the icon themes; panels get the pixmap only");
    }
  }
  setup.template_colour = [] {
    const GdkRGBA colour = menu_bar_text_colour();
    std::array<unsigned char, 3> rgb{};
    for (int c = 0; c < 3; ++c) {
      const double v = c == 0 ? colour.red : c == 1 ? colour.green : colour.blue;
      rgb[c] = static_cast<unsigned char>(v * 255.0 + 0.5);
    }
    return rgb;
  };
  // Clicks and menu activations go through the UI queue, after the D-Bus call is answered.
  setup.on_click = [this](const TrayEvent& event) {
    queue_->push([this, event] { emit_tray_event(event); });
  };
  setup.on_menu = [this, id = item_options.id](std::string_view item) {
    queue_->push([this, id, item = std::string(item)] { emit_status_menu_event(id, item); });
  };
  auto item = GtkStatusItem::create(std::move(setup));
  if (!item) return std::unexpected(item.error());
  status_items_.insert_or_assign(item_options.id, std::move(*item));
  watch_theme();
  return {};
}

void GtkShell::watch_theme() {
  if (!theme_handlers_.empty()) return;
  // A theme switched at run time (XSETTINGS, the desktop's settings) re-colours the window and
  // the panel; the template pixmap must follow.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  for (const char* signal :
       {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
    theme_handlers_.push_back(
        g_signal_connect(settings, signal, G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                           for (auto& [id, item] : static_cast<GtkShell*>(self)->status_items_)
                             item->theme_changed();
                         }),
                         this));
  }
}

bool GtkShell::has_status_item_impl(std::string_view id) const {
  return status_items_.contains(id);
}

Result<void> GtkShell::set_status_item_text_impl(std::string_view id,
                                                 std::optional<std::string_view> text) {
  auto it = status_items_.find(id);
  if (it == status_items_.end())
    return fail(ErrorKind::not_found, "no status item " + std::string(id));
  it->second->set_label(text);
  return {};
}

}  // namespace vantro::shell
