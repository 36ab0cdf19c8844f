#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: one GtkWindow with one WebKitWebView per
// window label, the local origin as the "vantro" URI scheme of the shell's web context, and the
// GTK main loop as the run loop. Built as a loadable module (vantro-shell-gtk) so a launch that
// hands off to a running instance never loads the toolkit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/completion_threads.hpp"
#include "shell/gtk/dispatch_queue.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_status_item.hpp"
#include "shell/gtk/web_sandbox.hpp"
#include "shell/shell.hpp"

namespace vantro::shell {

class GtkShell;

// One window and its web view, as the shell tracks them. Signal handlers receive a pointer to
// this record; it lives until the GtkWindow is destroyed.
struct GtkShellWindow {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK's toplevel list; destroyed by the shell
  GtkBox* box = nullptr;        // the menu bar (when there is one) above the web view
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel_group = nullptr;
  WebKitWebView* view = nullptr;
  // The sandbox could not be set up: the view is never shown or loaded, the window explains.
  bool engine_refused = false;
  // The view's first load, held for one turn of the loop: the engine can lose a second load
  // asked for before the first reached the web process it is still launching (the window then
  // stays blank for good), so a navigation in the same turn, such as a start-up deep link,
  // replaces it instead.
  std::optional<std::string> first_load;
  std::optional<LogicalSize> min_inner_size;
  GdkWindowState state{};  // last window-state-event
  // Geometry last reported in a moved or resized event.
  PhysicalPosition last_position{};
  PhysicalSize last_size{};
  bool configured = false;
  guint geometry_report = 0;  // the idle source that reports a configure, 0 when none is due
  // Where the window is while it is not on screen (the window manager forgets an unmapped
  // window's frame), and what the program last asked for, so that a position or size that
  // does not divide by the scale factor reads back as it was set.
  PhysicalPosition known_position{};
  PhysicalSize known_size{};
  std::optional<PhysicalPosition> requested_position;
  std::optional<PhysicalSize> requested_size;
  // The inner size a resize asked for, as GTK will make it, until the window's next configure
  // shows it.
  std::optional<PhysicalSize> pending_size;
  // Learnt by the facts query, hence mutable.
  mutable int frame_extra_width = 0;
  mutable int frame_extra_height = 0;
  // The URL of the page the view last committed to, for when its web process ends.
  std::string committed_url;
  // The engine refused a certificate of the load now failing: its failure is a certificate one,
  // whatever error the engine reports with it.
  bool tls_refused = false;
  // A later launch's X11 startup id, applied at the next focus: GDK drops a startup id set on a
  // window that is then mapped, so it goes on once the window is shown.
  std::string pending_startup_id;
  // Responses the engine is about to turn into downloads, with whether the top-level page's
  // own load or a frame's asked for them (the download itself does not say); the last few.
  std::vector<std::pair<std::string, bool>> download_responses;
  // The page-side native bridge said it is in the view's web process.
  bool page_bridge_ready = false;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK on the calling thread, which becomes the UI thread. Fails without a display.
  [[nodiscard]] static Result<std::unique_ptr<GtkShell>> create(ShellOptions options);
  ~GtkShell() override;

 protected:
  void dispatch_impl(std::function<void()> fn) override;
  [[nodiscard]] Result<int> run_impl() override;
  [[nodiscard]] Result<void> request_exit_impl(int code) override;

  [[nodiscard]] Result<void> create_window_impl(const WindowOptions& options) override;
  bool has_window_impl(std::string_view label) const override;
  [[nodiscard]] Result<void> window_op_impl(std::string_view label, WindowOp op) override;
  [[nodiscard]] Result<void> set_fullscreen_impl(std::string_view label, bool on) override;
  [[nodiscard]] Result<void> set_decorations_impl(std::string_view label, bool on) override;
  [[nodiscard]] Result<void> set_activation_impl(std::string_view label,
                                                 const Activation& activation) override;
  [[nodiscard]] Result<void> set_position_impl(std::string_view label,
                                               PhysicalPosition position) override;
  [[nodiscard]] Result<void> set_inner_size_impl(std::string_view label,
                                                 PhysicalSize size) override;
  [[nodiscard]] Result<void> navigate_impl(std::string_view label, const url::Url& url) override;
  [[nodiscard]] Result<void> eval_impl(std::string_view label, std::string_view script) override;
  [[nodiscard]] Result<void> reload_impl(std::string_view label) override;
  [[nodiscard]] Result<WindowFacts> window_facts_impl(std::string_view label) const override;
  std::string current_url_impl(std::string_view label) const override;
  [[nodiscard]] Result<std::vector<Monitor>> monitors_impl() const override;

  [[nodiscard]] Result<void> set_app_menu_impl(const MenuBar& menu) override;
  [[nodiscard]] Result<void> set_menu_item_checked_impl(std::string_view id, bool checked) override;
  [[nodiscard]] Result<void> create_status_item_impl(const StatusItemOptions& options) override;
  bool has_status_item_impl(std::string_view id) const override;
  [[nodiscard]] Result<void> set_status_item_text_impl(
      std::string_view id, std::optional<std::string_view> text) override;
  void show_message_dialog_impl(MessageDialog dialog, DialogCompletion completion) override;
  [[nodiscard]] Result<void> open_url_impl(std::string_view url) override;

 private:
  explicit GtkShell(ShellOptions options);
  [[nodiscard]] Result<void> init_web_context();
  [[nodiscard]] Result<WebKitWebView*> create_web_view(GtkShellWindow& record,
                                                       const WindowOptions& options);
  // Shows the view and loads its first page, or, where the sandbox cannot be set up, shows
  // why in its place.
  void start_web_view(GtkShellWindow& record, const url::Url& url);
  GtkShellWindow* find(std::string_view label) const;
  GtkShellWindow* find_by_view(WebKitWebView* view) const;

  // The page bridge (gtk_bridge.cpp): the web-process extension that defines the page-side
  // native bridge in every frame, and its messages to each web view; and the "ipc" scheme of
  // the web context, which answers documents that post calls to it directly.
  void init_page_bridge(WebKitWebContext* context);
  void init_bridge_scheme(WebKitWebContext* context);
  static void init_bridge_view(GtkShellWindow& record, WebKitWebView* view);
  static void on_initialize_extensions(WebKitWebContext* context, gpointer self);
  static gboolean on_bridge_message(WebKitWebView*, WebKitUserMessage* message, gpointer record);
  static void on_bridge_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer record);
  static void on_bridge_request(WebKitURISchemeRequest* request, gpointer self);
  std::string web_extensions_dir_;
  bool page_bridge_missing_reported_ = false;

  // Signal handlers. They are members' friends in all but name: plain functions taking the
  // window record, so the C callbacks stay trivial casts.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer record);
  static void on_destroy(GtkWidget*, gpointer record);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer record);
  static gboolean report_geometry(gpointer record);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer record);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer record);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer record);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer record);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer record);
  static gboolean on_tls_error(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                               gpointer record);
  static gboolean on_tls_refused(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                 gpointer record);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer record);
  static void on_local_request(WebKitURISchemeRequest* request, gpointer self);

  // The view's web process (gtk_web_process.cpp): the committed URL and the process's end.
  static void watch_web_process(GtkShellWindow& record, WebKitWebView* view);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer record);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer record);

  // Downloads (gtk_downloads.cpp): each one asks the window's download hook, and one the hook
  // lets ask goes where the user chooses in the save dialog, or nowhere.
  friend struct GtkDownload;
  void init_downloads(WebKitWebContext* context);
  void note_frame_response(GtkShellWindow& w, WebKitResponsePolicyDecision* decision);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  bool download_dialog_open_ = false;

  // The desktop's network monitor (gtk_network.cpp): "back" whenever it reports a usable network.
  void watch_network();
  void unwatch_network();
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static gboolean on_quit_signal(gpointer self);

  // The message buses (gtk_buses.cpp): held with exit-on-close off; a loss is one line, and
  // the session bus's takes the status items with it.
  struct HeldBus {
    GObjectPtr<GDBusConnection> connection;
    gulong closed = 0;
    bool session = false;
  };
  void hold_buses();
  void release_buses();
  static void on_bus_closed(GDBusConnection* connection, gboolean remote_vanished, GError* error,
                            gpointer self);
  std::vector<HeldBus> buses_;

  void answer_local(WebKitURISchemeRequest* request);
  void install_menu(GtkShellWindow& w);
  GtkWidget* build_menu_item(GtkShellWindow& w, const MenuItem& item);
  void run_predefined_on(GtkWindow* window, PredefinedItem which,
                         const std::optional<AboutMetadata>& about);
  // Height of the window's menu bar in logical points (0 without one): the inner size is the
  // web view's area below it.
  static int menu_height(const GtkShellWindow& w);
  void present_dialog(const MessageDialog& dialog, DialogCompletion completion);
  // The About dialog, transient for the window whose menu asked for it.
  void present_about(GtkWindow* parent, const std::string& name, const std::string& version,
                     const std::string& copyright);
  // A window of the program on screen (shown and not minimised) for dialogs to stand over, or
  // null.
  GtkWindow* shown_window() const;
  void complete_dialog(DialogCompletion completion, std::string chosen);
  void emit_simple(GtkShellWindow& w, WindowEventKind kind);
  void quit_loop_if_asked();

  std::shared_ptr<DispatchQueue> queue_;
  GObjectPtr<WebKitWebContext> context_;
  std::optional<WebSandbox> sandbox_;
  GObjectPtr<GTlsCertificate> extra_ca_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows_;
  std::optional<MenuBar> app_menu_;
  std::map<std::string, std::unique_ptr<GtkStatusItem>, std::less<>> status_items_;
  int status_item_sequence_ = 0;
  // The theme's changes, which re-colour the status items' template pixmaps.
  void watch_theme();
  std::vector<gulong> theme_handlers_;

  std::vector<guint> signal_sources_;
  gulong network_changed_ = 0;
  CompletionThreads completions_;  // dialog completions

  std::mutex exit_mutex_;
  std::optional<int> exit_code_;
  bool looping_ = false;
  std::optional<Error> ready_error_;
};

}  // namespace vantro::shell
