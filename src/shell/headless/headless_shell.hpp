#pragma once
// An in-memory shell: it carries out every operation of the interface on a model of windows,
// web views, menus and status items, and records every effect in order. Tests drive it by
// injecting events and reading what happened; the UI-thread queue is deterministic.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace vantro::shell {

// A window as the model holds it.
struct HeadlessWindow {
  std::string label;
  std::string title;
  LogicalSize created_inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::vector<std::string> init_scripts;
  PhysicalSize inner_size;
  PhysicalPosition position;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool focused = false;
  // The web view: its history and the number of page loads, so a test can tell a reload or a
  // navigation from a page that stayed as it was.
  std::vector<std::string> history;
  std::size_t history_index = 0;
  int page_loads = 0;
  std::string current_url() const { return history.empty() ? "" : history[history_index]; }
};

struct HeadlessStatusItem {
  StatusItemOptions options;
  std::optional<std::string> text;
};

struct HeadlessDialog {
  MessageDialog dialog;
  DialogCompletion completion;
  bool answered = false;
};

// Which primitive to make fail, for tests of failure paths.
enum class HeadlessFault {
  create_window,
  set_app_menu,
  create_status_item,
  hide,
  show,
  focus,
  unminimize,
  navigate,
  eval,
  reload,
  open_url,
  set_status_text,
  request_exit,
  window_facts,
  monitors,
  set_decorations,
  set_position,
  set_inner_size,
  maximize,
  set_fullscreen
};

class HeadlessShell final : public Shell {
 public:
  [[nodiscard]] static Result<std::unique_ptr<HeadlessShell>> create(ShellOptions options = {});

  // ---- driving the loop from a test (the test's thread is the UI thread)
  // Runs the ready event (the set-up step) and returns its result; afterwards pump() drives the
  // queue. Use either this or run().
  [[nodiscard]] Result<void> start(RunHandlers handlers);
  // Runs queued UI work until the queue is empty; returns how many functions ran.
  int pump();
  // Waits (bounded) until work arrives from another thread, then pumps.
  int pump_wait(int timeout_ms = 2000);
  std::optional<int> exit_code() const;

  // ---- injecting events (UI thread)
  void inject_close_request(std::string_view label);
  void inject_reopen();
  // A check item's mark turns over first, as the toolkit's does.
  void inject_menu_activation(std::string_view id);
  void inject_status_menu_activation(std::string_view status_id, std::string_view item_id);
  void inject_tray_event(const TrayEvent& event);
  void inject_move(std::string_view label, PhysicalPosition position);
  void inject_resize(std::string_view label, PhysicalSize size);
  // A navigation request of the web view (a link, a script, a frame). Returns whether the hook
  // let it proceed; when it does, the web view loads it (top level only). user_gesture: the
  // user clicked or pressed a key for it; redirect: a server redirect of the window's last
  // top-level request.
  bool inject_navigation_request(std::string_view label, std::string_view url, bool frame = false,
                                 bool user_gesture = true, bool redirect = false);
  // A download a page started; returns the shell's verdict and records it ("download_asked
  // main NAME" or "download_refused main URL"). A download that asks holds the window's save
  // dialog until finish_download_dialog.
  DownloadVerdict inject_download(std::string_view label, DownloadRequest request);
  void finish_download_dialog(std::string_view label);
  // A load of the window's web view fails (the page stays as it was). Returns what the window's
  // hook answered: true when the program took the failure over from the engine.
  bool inject_load_failure(LoadFailure failure);
  // The window's web process ends for `reason`; the page it had loaded counts as committed.
  void inject_web_process_terminated(std::string_view label, WebProcessEnd reason);
  // The desktop reports that the network is back.
  void inject_network_back() { emit_network_back(); }
  // The user answers a dialog; the completion runs on a thread of its own, as on a real shell.
  void answer_dialog(std::size_t index, std::string_view label);
  LocalResponse request_local(std::string_view path) const { return serve_local(path); }
  // The key the program gave for the page-side native bridge.
  const std::string& page_bridge_key() const { return bridge_key(); }
  void inject_bridge_request(BridgeRequest request, BridgeResponder respond) {
    handle_bridge_request(std::move(request), std::move(respond));
  }

  // ---- reading what happened
  // Every effect, in order, one line each: "navigate main https://...", "hide main",
  // "open_url mailto:...", "eval main history.back()", "reload main", "status_text main $1", ...
  std::vector<std::string> effects() const;
  void clear_effects();
  const HeadlessWindow* window(std::string_view label) const;
  HeadlessWindow* window(std::string_view label);
  const std::optional<MenuBar>& app_menu() const { return app_menu_; }
  const HeadlessStatusItem* status_item(std::string_view id) const;
  std::vector<std::string> opened_urls() const;
  std::vector<HeadlessDialog> dialogs() const;
  std::vector<Monitor>& monitor_model() { return monitors_; }
  // The check item's mark in the installed application menu; nullopt: no such check item.
  std::optional<bool> menu_item_checked(std::string_view id) const;
  double scale = 1.0;  // logical points to physical pixels
  // What a window has around its inner size (a menu bar, a frame): its outer size is the sum.
  PhysicalSize chrome;
  // Reports programmatic moves and resizes as window events at once, inside the call, as a
  // toolkit that changes geometry synchronously does.
  bool report_geometry_changes = false;
  // False models a backend without global positions (Wayland): windows report no outer
  // position and a requested move is recorded but changes nothing.
  bool positions_known = true;
  // Runs right after the exit event, where a platform whose loop never returns ends the
  // process: what must be done at exit has to be done by then.
  std::function<void()> at_process_end;

  void fail_on(HeadlessFault fault) { faults_.insert(fault); }
  void clear_faults() { faults_.clear(); }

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
  explicit HeadlessShell(ShellOptions options);
  void record(std::string effect);
  bool faulty(HeadlessFault fault) const { return faults_.contains(fault); }
  void load(HeadlessWindow& w, std::string url);

  mutable std::mutex mutex_;  // guards queue_, effects_, dialogs_, exit_code_
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> effects_;
  std::vector<HeadlessDialog> dialogs_;
  std::optional<int> exit_code_;
  bool looping_ = false;

  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::map<std::string, HeadlessStatusItem, std::less<>> status_items_;
  std::optional<MenuBar> app_menu_;
  std::vector<Monitor> monitors_{Monitor{{0, 0}, {1920, 1080}, 1.0}};
  std::set<HeadlessFault> faults_;
  std::set<std::string, std::less<>> download_dialogs_;  // windows whose save dialog shows
};

}  // namespace vantro::shell
