#pragma once
// The one interface through which the program reaches the platform: windows with one web view
// each, menus, the status item, message dialogs, the system URL opener, the URL-open facility,
// the page bridge's transport, the UI-thread dispatch and the run loop.
//
// Shape: a non-virtual public surface over a few protected primitives. The surface checks the
// thread rule and the arguments once, looks windows up by label and parses URLs with the
// program's own parser; the shells (headless/, gtk/) only fill in the primitives. No toolkit
// type crosses this header: labels and ids instead of handles, values instead of objects.
//
// Thread rule: every operation is for the UI thread (the thread that runs the loop) unless its
// comment says "any thread". Called from another thread, a UI operation fails with
// ErrorKind::invalid_argument and does nothing; callers on other threads use dispatch().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "shell/accelerator.hpp"
#include "url/url.hpp"

namespace vantro::shell {

// ---- geometry ---------------------------------------------------------------------------------
// One coordinate space for every position, size and monitor: physical pixels, the origin at the
// top-left corner of the primary monitor, y growing down, and each monitor with its own scale
// factor (physical pixels per logical point). A window's position is the top-left corner of its
// outer frame, its size the inner (content) size. shell/coordinates.hpp converts to and from a
// bottom-left-origin space in points.
//
// Some backends give clients no global position (Wayland): there a window's outer position is
// unknown (nullopt), moves are never reported and a requested position may be ignored.

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  // The size of the part that panels and docks leave to windows; nullopt: the whole monitor.
  std::optional<PhysicalSize> work_area;
  // Its top-left corner; nullopt: the monitor's own.
  std::optional<PhysicalPosition> work_area_position;
};

// ---- windows ----------------------------------------------------------------------------------

// One navigation request of a web view, as the shell saw it.
struct NavigationRequest {
  url::Url url;  // as the program's parser read it
  // The top-level page navigates (false: an embedded frame, or a request for a new window made
  // from one).
  bool main_frame = true;
  // The user started it: a click or key on the page, or a redirect of a navigation the user
  // started.
  bool user_gesture = false;
};

enum class NavigationVerdict { proceed, cancel };

// Decides one navigation request of a web view (top level, frames and new-window requests
// alike) before the engine proceeds. Called on the UI thread.
using NavigationHook = std::function<NavigationVerdict(const NavigationRequest&)>;

// One download a page of a web view started, before anything is written.
struct DownloadRequest {
  std::string url;
  // The top-level page started it (false: an embedded frame).
  bool main_frame = true;
  // Serialised origins ("https://host:port"; "null" for an opaque one): of the page or frame
  // that started it, and of the top-level page at that moment.
  std::string source_origin;
  std::string top_origin;
  std::string suggested_name;  // as the server or the page suggested it, unchecked
  // A save dialog of this shell is showing already.
  bool dialog_open = false;
};

struct DownloadVerdict {
  // false: cancelled before anything is written, without a dialog.
  bool ask = false;
  // The name the save dialog proposes, safe to use as one file name.
  std::string name;
  friend bool operator==(const DownloadVerdict&, const DownloadVerdict&) = default;
};

// Decides whether a download may ask the user where to save it. Called on the UI thread. The
// shell writes a file only where the user chose in its save dialog.
using DownloadHook = std::function<DownloadVerdict(const DownloadRequest&)>;

// Why a page load failed, in the few kinds the program tells apart.
enum class LoadErrorKind {
  cancelled,    // stopped, or replaced by another load
  refused,      // a navigation hook or the engine's own policy refused it
  certificate,  // the peer's certificate was not trusted
  network,      // no network, name not found, connection refused or reset, timed out
  other,        // anything else: content the engine cannot show, a malformed response, ...
};

// A failed load of a web view, as the shell reports it: plain values, never the engine's text.
struct LoadFailure {
  std::string label;
  LoadErrorKind kind = LoadErrorKind::other;
  bool main_frame = true;
  std::string url;     // the URL that failed to load
  std::string reason;  // a short fixed description of the kind ("connection refused")
};

// Called on the UI thread for each failed load. True: the program deals with the failure and
// the engine shows no error page of its own; false: the engine's error page stays.
using LoadFailureHook = std::function<bool(const LoadFailure&)>;

// Why the process that runs a web view's pages ended without the view asking it to.
enum class WebProcessEnd {
  crashed,
  exceeded_memory,        // the engine ended it for using more memory than it allows
  terminated_by_program,  // the program asked the engine to end it
};

struct WebProcessTermination {
  std::string label;
  WebProcessEnd reason = WebProcessEnd::crashed;
  // The URL of the page the view last committed to (empty: none yet). The view's current URL
  // may be a load that never got that far.
  std::string committed_url;
};

// Called on the UI thread when a window's web process has ended, possibly from inside the
// engine's signal: a load it wants goes through dispatch(). Until the view loads again it keeps
// showing its last frame, which no longer answers.
using WebProcessHook = std::function<void(const WebProcessTermination&)>;

struct WindowOptions {
  std::string label;
  url::Url url;  // what the web view loads first
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  // Injected into the top-level document only, at document start, in this order, before the
  // page's own scripts.
  std::vector<std::string> init_scripts;
  NavigationHook navigation_hook;     // empty: every navigation proceeds
  DownloadHook download_hook;         // empty: every download is cancelled
  LoadFailureHook load_failure_hook;  // empty: the engine's error pages
  WebProcessHook web_process_hook;    // empty: a view whose process ended stays as it is
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
};

enum class WindowEventKind { close_requested, moved, resized, focused, unfocused, destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::close_requested;
  std::string label;
  PhysicalPosition position;  // moved: the new outer position
  PhysicalSize size;          // resized: the new inner size

  // For close_requested only: a listener that calls this keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// A later launch's permission from the desktop to raise a window, which the running instance
// uses in its place: the launch's XDG_ACTIVATION_TOKEN (Wayland) and DESKTOP_STARTUP_ID (X11
// startup notification). Empty strings: none.
struct Activation {
  std::string xdg_activation_token;
  std::string startup_id;
  // The token a Wayland desktop takes: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID, where
  // launchers of GLib before 2.76 (and the desktops that use them) put the xdg-activation token.
  const std::string& wayland_token() const {
    return xdg_activation_token.empty() ? startup_id : xdg_activation_token;
  }
};

using WindowEventListener = std::function<void(WindowEvent&)>;
using WindowCreatedListener = std::function<void(std::string_view label)>;

// ---- menus ------------------------------------------------------------------------------------

// The shell's predefined items: they bring their own label, shortcut and action, and their
// activations carry no application id.
enum class PredefinedItem {
  separator,
  about,
  hide,
  hide_others,
  show_all,
  quit,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  fullscreen,
  minimize,
  zoom,
  close_window,
};

struct AboutMetadata {
  std::string name;
  std::string version;
  std::string copyright;
};

struct MenuItem {
  // An application item: id, label, enabled flag, optional shortcut. A shortcut text the shell
  // cannot read leaves the item without a shortcut; that is not an error.
  static MenuItem custom(std::string id, std::string label, std::string_view accelerator = {},
                         bool enabled = true);
  static MenuItem predefined(PredefinedItem which, std::optional<AboutMetadata> about = {});
  // An application item with a check mark. The shell turns the mark over when the user
  // chooses the item, then reports the id; set_menu_item_checked sets it from the program.
  static MenuItem check(std::string id, std::string label, bool checked);
  static MenuItem separator() { return predefined(PredefinedItem::separator); }

  bool is_custom() const { return !predefined_.has_value(); }

  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  bool checkable = false;
  bool checked = false;
  std::optional<PredefinedItem> predefined_;
  std::optional<AboutMetadata> about;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
  // Byte offset in the title of the letter that opens the menu with Alt where the desktop has
  // such keys (underlined there; the title's text is unchanged). npos: none.
  std::size_t mnemonic = std::string::npos;
};

struct MenuBar {
  std::vector<Submenu> menus;
};

// Receives the id of an activated application item (never called for predefined items).
using MenuEventHandler = std::function<void(std::string_view id)>;

// ---- status item ------------------------------------------------------------------------------

enum class TrayEventKind { click, double_click };
enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayEvent {
  std::string id;
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;  // clicks only: a press and a release are two events
};

struct StatusItemOptions {
  std::string id;
  std::string icon_png;  // PNG bytes
  // The same icon drawn at other sizes (PNG bytes), for hosts that draw at another scale.
  std::vector<std::string> icon_png_sizes;
  bool icon_is_template = false;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const TrayEvent&)> on_click;
  MenuEventHandler on_menu;
};

// ---- dialogs ----------------------------------------------------------------------------------

enum class DialogStyle { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string message;
  DialogStyle style = DialogStyle::info;
  // Button labels in order, first is the default. Empty: one acknowledgement button whose label
  // the shell supplies ("OK").
  std::vector<std::string> buttons;
};

// Receives the label of the chosen button. Called on a thread of the dialog service, never on
// the UI thread.
using DialogCompletion = std::function<void(std::string chosen)>;

// ---- page bridge transport --------------------------------------------------------------------

// How a call reached the shell: from the page-side native bridge the shell defines in every
// frame of its windows, which adds the invoke key and its frame's own URL, or as a request on
// the bridge scheme, which any document can send but none holds the key for.
enum class BridgeTransport { request, page };

// One call as the shell received it, in plain strings; the core reads and judges it.
struct BridgeRequest {
  BridgeTransport transport = BridgeTransport::request;
  std::string window_label;
  std::string webview_label;
  // Request: the Origin header the engine wrote for the calling document (empty when it sent
  // none). Page: the URL of the calling frame's document, as the engine holds it.
  std::string caller;
  bool main_frame = true;  // page: whether the calling frame is the window's top-level one
  std::string url;         // request: the URL requested ("ipc://localhost/<command>")
  std::string command;     // page
  std::string key;         // page: the key the page-side bridge added to the call
  // The arguments: JSON text, or raw bytes (request: by content type; page: `raw`).
  std::string body;
  bool raw = false;  // page
  std::string content_type;
  std::map<std::string, std::string> headers;  // request only; names in lower case
};

enum class BridgeOutcome { ok, error, dropped };

struct BridgeResponse {
  // dropped: the caller gets no answer (its promise never settles). A request is still
  // finished, without an outcome the page could act on.
  BridgeOutcome outcome = BridgeOutcome::error;
  std::string body;  // ok: the JSON value; error: the failure text
  std::string content_type = "text/plain";
};

using BridgeResponder = std::function<void(BridgeResponse)>;
// Called on the UI thread, in the order the calls arrived; answers through the responder, which
// may be called later and from any thread.
using BridgeHandler = std::function<void(BridgeRequest, BridgeResponder)>;
// The bridge's scripts for a window, injected into its top-level document ahead of the
// window's own init scripts, after the page-side native bridge has defined its object.
struct BridgeScriptSet {
  std::vector<std::string> page;
};
using BridgeScripts = std::function<BridgeScriptSet(std::string_view window_label)>;

// ---- local content ----------------------------------------------------------------------------

struct LocalResponse {
  int status = 200;
  std::string mime_type = "text/html";
  std::string body;
};

// Answers a request for a path of the local origin. Called on the UI thread.
using LocalContentHandler = std::function<LocalResponse(std::string_view path)>;

// ---- run loop ---------------------------------------------------------------------------------

// Exit requests are not events: a quit request always ends the loop, which then reports exit.
enum class RunEventKind { ready, reopen, exit };

struct RunEvent {
  RunEventKind kind = RunEventKind::ready;
  bool has_visible_windows = false;  // reopen
  int exit_code = 0;                 // exit
};

struct RunHandlers {
  // Set-up step, once, when the loop is ready; an error ends the loop and run() returns it.
  std::function<Result<void>()> on_ready;
  std::function<void(const RunEvent&)> on_event;
};

// ---- shell ------------------------------------------------------------------------------------

struct ShellOptions {
  std::string app_name;
  std::string app_id;
  // The product's icon: its name in the desktop's icon theme where the program is installed,
  // and the built-in mark (PNG bytes) for where it runs unpacked or from the build tree.
  std::string icon_name;
  std::string_view icon_png;
  LocalContentHandler local_content;
  // PEM of an extra certificate authority the web engine trusts (demo and test builds only),
  // and the hosts it is trusted for: nowhere else does it vouch for a certificate.
  std::string extra_ca_pem;
  std::vector<std::string> extra_ca_hosts;
};

class Shell {
 public:
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // ---- threads and the loop
  // Any thread: runs fn on the UI thread, after everything dispatched before it. Functions still
  // queued when the loop has ended are destroyed without running.
  void dispatch(std::function<void()> fn);
  // Any thread: runs fn now when called on the UI thread, otherwise dispatches it.
  void run_on_ui(std::function<void()> fn);
  // Any thread.
  bool is_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // Runs the loop until an exit request; returns the exit code, or the set-up step's error.
  [[nodiscard]] Result<int> run(RunHandlers handlers);
  // Any thread: asks the loop to end with the code. Fails when there is no loop to ask.
  [[nodiscard]] Result<void> request_exit(int code);

  // ---- windows (looked up by label)
  [[nodiscard]] Result<void> create_window(WindowOptions options);
  bool has_window(std::string_view label) const;
  [[nodiscard]] Result<void> show(std::string_view label);
  [[nodiscard]] Result<void> hide(std::string_view label);
  // Does nothing on a hidden or minimised window.
  [[nodiscard]] Result<void> focus(std::string_view label);
  [[nodiscard]] Result<void> minimize(std::string_view label);
  [[nodiscard]] Result<void> unminimize(std::string_view label);
  [[nodiscard]] Result<void> maximize(std::string_view label);
  [[nodiscard]] Result<void> unmaximize(std::string_view label);
  [[nodiscard]] Result<void> set_fullscreen(std::string_view label, bool on);
  [[nodiscard]] Result<void> set_decorations(std::string_view label, bool on);
  // The window's next show and focus are done for the launch that carried this activation:
  // the shell uses what its desktop understands and completes that launch's startup
  // notification.
  [[nodiscard]] Result<void> set_activation(std::string_view label, Activation activation);
  [[nodiscard]] Result<void> set_position(std::string_view label, PhysicalPosition position);
  [[nodiscard]] Result<void> set_inner_size(std::string_view label, PhysicalSize size);
  [[nodiscard]] Result<void> navigate(std::string_view label, const url::Url& url);
  // Runs a script in the window's current top-level page; its result is not returned.
  [[nodiscard]] Result<void> eval(std::string_view label, std::string_view script);
  // Loads the window's current page again through the web view itself, so it works on a page
  // whose process has ended, where a script could not run.
  [[nodiscard]] Result<void> reload(std::string_view label);

  [[nodiscard]] Result<PhysicalSize> inner_size(std::string_view label) const;
  // The whole window with its menu bar and the window manager's frame, as far as the shell
  // knows it (a frame the window has not had yet counts as none).
  [[nodiscard]] Result<PhysicalSize> outer_size(std::string_view label) const;
  // nullopt where the backend gives clients no global position.
  [[nodiscard]] Result<std::optional<PhysicalPosition>> outer_position(
      std::string_view label) const;
  [[nodiscard]] Result<bool> is_maximized(std::string_view label) const;
  [[nodiscard]] Result<bool> is_minimized(std::string_view label) const;
  [[nodiscard]] Result<bool> is_visible(std::string_view label) const;
  [[nodiscard]] Result<bool> is_decorated(std::string_view label) const;
  [[nodiscard]] Result<bool> is_fullscreen(std::string_view label) const;
  [[nodiscard]] Result<bool> is_resizable(std::string_view label) const;
  [[nodiscard]] Result<double> scale_factor(std::string_view label) const;
  [[nodiscard]] Result<std::vector<Monitor>> monitors() const;

  // The URL of the window's current page (the one being loaded once a load has started).
  [[nodiscard]] Result<std::string> current_url(std::string_view label) const;

  // Listeners run in registration order for every event of every window.
  void add_window_event_listener(WindowEventListener listener);
  // Called on the UI thread when the desktop reports that the network has come back (it has a
  // usable route again). Listeners run in registration order.
  void add_network_back_listener(std::function<void()> listener);
  void add_window_created_listener(WindowCreatedListener listener);

  // ---- menus and the status item
  [[nodiscard]] Result<void> set_app_menu(const MenuBar& menu);
  // Sets the check mark of the installed application menu's check item with this id; nothing
  // is reported to the menu-event handler.
  [[nodiscard]] Result<void> set_menu_item_checked(std::string_view id, bool checked);
  void set_menu_event_handler(MenuEventHandler handler);
  [[nodiscard]] Result<void> create_status_item(StatusItemOptions options);
  bool has_status_item(std::string_view id) const;
  // nullopt removes the text, leaving only the icon.
  [[nodiscard]] Result<void> set_status_item_text(std::string_view id,
                                                  std::optional<std::string_view> text);

  // ---- dialogs, opener, custom-scheme URLs, bridge
  // Presents the alert attached to no window without blocking the caller. Any thread.
  void show_message_dialog(MessageDialog dialog, DialogCompletion completion);
  // Opens the URL with the system's default handler for its scheme. Any thread.
  [[nodiscard]] Result<void> open_url(std::string_view url);

  // URL-open facility. Deliveries that arrive before a listener exists are held; the start-up
  // query takes them (once). Any thread may post a delivery; listeners run on the UI thread.
  void set_open_urls_listener(std::function<void(std::vector<std::string>)> listener);
  [[nodiscard]] Result<std::vector<std::string>> take_held_open_urls();
  void post_open_urls(std::vector<std::string> urls);
  // Any thread: the URLs the program was opened with, held for the start-up query.
  void hold_open_urls(std::vector<std::string> urls);

  // The page bridge: the handler of its calls, and the scripts every window created from now on
  // gets in its top-level document before its own.
  void set_bridge_handler(BridgeHandler handler);
  void set_bridge_scripts(BridgeScripts scripts);
  // The per-launch invoke key the page-side native bridge adds to every call. It goes to the
  // engine's web processes in their start-up data, never into a page.
  void set_bridge_key(std::string key) { bridge_key_ = std::move(key); }
  // The bridge scheme, which answers documents that post calls to it directly.
  static constexpr std::string_view bridge_scheme() { return "ipc"; }

  // The scheme of the local origin, for pages built into the program ("vantro").
  static constexpr std::string_view local_scheme() { return "vantro"; }
  static constexpr std::string_view local_origin() { return "vantro://localhost"; }
  const ShellOptions& options() const { return options_; }

 protected:
  explicit Shell(ShellOptions options);

  // Primitives. Called on the UI thread with a window that exists.
  virtual void dispatch_impl(std::function<void()> fn) = 0;
  [[nodiscard]] virtual Result<int>
  run_impl() = 0;  // returns when request_exit_impl has been honoured
  [[nodiscard]] virtual Result<void> request_exit_impl(int code) = 0;

  [[nodiscard]] virtual Result<void> create_window_impl(const WindowOptions& options) = 0;
  virtual bool has_window_impl(std::string_view label) const = 0;
  enum class WindowOp { show, hide, focus, minimize, unminimize, maximize, unmaximize };
  [[nodiscard]] virtual Result<void> window_op_impl(std::string_view label, WindowOp op) = 0;
  [[nodiscard]] virtual Result<void> set_fullscreen_impl(std::string_view label, bool on) = 0;
  [[nodiscard]] virtual Result<void> set_decorations_impl(std::string_view label, bool on) = 0;
  [[nodiscard]] virtual Result<void> set_activation_impl(std::string_view label,
                                                         const Activation& activation) = 0;
  [[nodiscard]] virtual Result<void> set_position_impl(std::string_view label,
                                                       PhysicalPosition position) = 0;
  [[nodiscard]] virtual Result<void> set_inner_size_impl(std::string_view label,
                                                         PhysicalSize size) = 0;
  [[nodiscard]] virtual Result<void> navigate_impl(std::string_view label, const url::Url& url) = 0;
  [[nodiscard]] virtual Result<void> eval_impl(std::string_view label, std::string_view script) = 0;
  [[nodiscard]] virtual Result<void> reload_impl(std::string_view label) = 0;

  struct WindowFacts {
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    std::optional<PhysicalPosition> outer_position;
    bool maximized = false, minimized = false, visible = false, decorated = true,
         fullscreen = false, resizable = true;
    double scale_factor = 1.0;
  };
  [[nodiscard]] virtual Result<WindowFacts> window_facts_impl(std::string_view label) const = 0;
  virtual std::string current_url_impl(std::string_view label) const = 0;
  [[nodiscard]] virtual Result<std::vector<Monitor>> monitors_impl() const = 0;

  [[nodiscard]] virtual Result<void> set_app_menu_impl(const MenuBar& menu) = 0;
  // Called with the id of a check item of the installed menu.
  [[nodiscard]] virtual Result<void> set_menu_item_checked_impl(std::string_view id,
                                                                bool checked) = 0;
  [[nodiscard]] virtual Result<void> create_status_item_impl(const StatusItemOptions& options) = 0;
  virtual bool has_status_item_impl(std::string_view id) const = 0;
  [[nodiscard]] virtual Result<void> set_status_item_text_impl(
      std::string_view id, std::optional<std::string_view> text) = 0;
  virtual void show_message_dialog_impl(MessageDialog dialog, DialogCompletion completion) = 0;
  [[nodiscard]] virtual Result<void> open_url_impl(std::string_view url) = 0;

  // ---- what the shells call to deliver events (UI thread)
  // Parses the request's URL and asks the window's hook. A URL the parser rejects is refused:
  // a security decision never fails open. redirect: the engine follows a server redirect of
  // the window's last top-level navigation, which keeps that navigation's user gesture.
  bool decide_navigation(std::string_view label, std::string_view url_text, bool main_frame = true,
                         bool user_gesture = false, bool redirect = false);
  // Asks the window's download hook; without one, or without the window, the download is
  // cancelled.
  DownloadVerdict decide_download(std::string_view label, const DownloadRequest& request) const;
  void emit_window_event(WindowEvent& event);
  // Asks the window's load-failure hook; false (the engine's handling) without one.
  bool report_load_failure(const LoadFailure& failure);
  // Tells the window's web-process hook, if it has one.
  void report_web_process_terminated(const WebProcessTermination& termination);
  void emit_network_back();
  void emit_menu_event(std::string_view id);
  void emit_tray_event(const TrayEvent& event);
  void emit_status_menu_event(std::string_view status_id, std::string_view item_id);
  void emit_run_event(const RunEvent& event);
  // The set-up step, run by the shell once its loop is ready. An error must end the loop;
  // run() then returns it.
  [[nodiscard]] Result<void> emit_ready();
  void handle_bridge_request(BridgeRequest request, BridgeResponder respond);
  const std::string& bridge_key() const { return bridge_key_; }
  LocalResponse serve_local(std::string_view path) const;

  // For shells whose loop is driven from outside (the headless shell's start()).
  void set_run_handlers(RunHandlers handlers) { run_handlers_ = std::move(handlers); }

  // The UI thread is the thread that runs the loop (or, before run(), the one that created
  // the shell).
  void set_ui_thread(std::thread::id id) { ui_thread_ = id; }

 private:
  [[nodiscard]] Result<void> ui_check(std::string_view label) const;
  [[nodiscard]] Result<WindowFacts> facts(std::string_view label) const;
  // One of the window's facts, for the getters.
  template <class T>
  [[nodiscard]] Result<T> fact(std::string_view label, T WindowFacts::*member) const;

  ShellOptions options_;
  std::thread::id ui_thread_;
  RunHandlers run_handlers_;
  std::map<std::string, NavigationHook, std::less<>> navigation_hooks_;
  std::map<std::string, DownloadHook, std::less<>> download_hooks_;
  // Per window: whether the user started the top-level navigation in progress, so the
  // redirects the engine follows for it keep that.
  std::map<std::string, bool, std::less<>> top_level_user_started_;
  // Windows the program has asked to navigate (a menu command, a deep link: the user's doing)
  // whose request the engine has not put to the hook yet.
  std::map<std::string, int, std::less<>> program_navigations_;
  std::map<std::string, LoadFailureHook, std::less<>> load_failure_hooks_;
  std::map<std::string, WebProcessHook, std::less<>> web_process_hooks_;
  std::vector<std::function<void()>> network_back_listeners_;
  std::vector<WindowEventListener> window_listeners_;
  std::vector<WindowCreatedListener> created_listeners_;
  MenuEventHandler menu_handler_;
  std::optional<MenuBar> installed_menu_;  // the application menu as last installed
  std::map<std::string, StatusItemOptions, std::less<>> status_items_;
  BridgeHandler bridge_handler_;
  BridgeScripts bridge_scripts_;
  std::string bridge_key_;

  std::mutex open_urls_mutex_;
  std::function<void(std::vector<std::string>)> open_urls_listener_;
  std::vector<std::vector<std::string>> held_open_urls_;
  bool held_taken_ = false;
};

}  // namespace vantro::shell
