/*
 * Carries out the shell's operations in memory: they change window, menu and dialog records and
 * append lines to an effects log, while the inject methods play the user's or the engine's part
 * and pass events to the base class. Dispatched work goes through one queue, drained either by
 * run_impl until an exit code is set, or in steps by start() followed by pump(). mutex_ covers the
 * queue, the exit code, the effects and the dialogs; windows, menus and status items are used
 * without it.
 */
#include "shell/headless/headless_shell.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace vantro::shell {
namespace {

// Callers return this before they change state or record their effect, so an operation made to
// fail adds no line of its own to the log.
[[nodiscard]] Error injected(std::string_view what) {
  return Error::of(ErrorKind::platform, "injected failure: " + std::string(what));
}

// The index is the numeric value of a WindowOp, so the table must keep that enum's order and op
// must lie between 0 and 6; 3 gives "minimize".
std::string_view op_name(int op) {
  static constexpr std::string_view names[] = {"show",       "hide",     "focus",     "minimize",
                                               "unminimize", "maximize", "unmaximize"};
  return names[op];
}

// Position and size keep their defaults; callers that report a move or a resize fill them in
// before emitting.
WindowEvent window_event(WindowEventKind kind, std::string_view label) {
  WindowEvent event;
  event.kind = kind;
  event.label = std::string(label);
  return event;
}

}  // namespace

HeadlessShell::HeadlessShell(ShellOptions options) : Shell(std::move(options)) {}

Result<std::unique_ptr<HeadlessShell>> HeadlessShell::create(ShellOptions options) {
  return std::unique_ptr<HeadlessShell>(new HeadlessShell(std::move(options)));
}

// Takes mutex_ itself. Code that already holds it, such as request_exit_impl, appends to effects_
// directly instead.
void HeadlessShell::record(std::string effect) {
  std::lock_guard lock(mutex_);
  effects_.push_back(std::move(effect));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> HeadlessShell::effects() const {
  std::lock_guard lock(mutex_);
  return effects_;
}

void HeadlessShell::clear_effects() {
  std::lock_guard lock(mutex_);
  effects_.clear();
}

// ---- the loop ---------------------------------------------------------------------------------

void HeadlessShell::dispatch_impl(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  // Notifies after the lock is released, so a woken thread does not at once wait for it again.
  queue_cv_.notify_all();
}

// The stepping counterpart of run_impl: handlers and the UI thread are set before ready is
// emitted, since the ready handler may rely on both. Nothing queued runs until pump() is called.
Result<void> HeadlessShell::start(RunHandlers handlers) {
  set_run_handlers(std::move(handlers));
  set_ui_thread(std::this_thread::get_id());
  return emit_ready();
}

// Runs queued work until the queue is empty and returns how many functions ran. Work queued by one
// of them runs in the same call, so a function that always queues itself again would keep this
// from returning. The exit code is not looked at here.
int HeadlessShell::pump() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called with the lock released, because the function may itself dispatch or record, and both
    // take mutex_.
    fn();
    ++ran;
  }
}

int HeadlessShell::pump_wait(int timeout_ms) {
  {
    std::unique_lock lock(mutex_);
    // Waits only for the queue to fill: an exit request wakes it, but the condition sends it back
    // to waiting. On a timeout with nothing queued the pump below returns 0.
    queue_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [this] { return !queue_.empty(); });
  }
  return pump();
}

Result<int> HeadlessShell::run_impl() {
  {
    std::lock_guard lock(mutex_);
    looping_ = true;
  }
  // When ready fails the loop never starts, and neither the exit event nor at_process_end runs.
  if (auto ready = emit_ready(); !ready) {
    std::lock_guard lock(mutex_);
    looping_ = false;
    return std::unexpected(ready.error());
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      queue_cv_.wait(lock, [this] { return !queue_.empty() || exit_code_.has_value(); });
      // Exit is tested before the next item is taken, so a code set while ready was emitted ends
      // the loop before any queued work runs.
      if (exit_code_) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    looping_ = false;
    code = *exit_code_;
    queue_.clear();  // work still queued when the loop ends never runs
  }
  // Emitted outside the lock so that handlers can call methods which take it. at_process_end comes
  // last, after they have seen the exit code.
  emit_run_event(RunEvent{RunEventKind::exit, false, code});
  if (at_process_end) at_process_end();
  return code;
}

Result<void> HeadlessShell::request_exit_impl(int code) {
  if (faulty(HeadlessFault::request_exit)) return std::unexpected(injected("request_exit"));
  {
    std::lock_guard lock(mutex_);
    // The first code wins, though each request is recorded: asking for 3 and then 0 logs "exit 3"
    // and "exit 0", and the loop returns 3.
    if (!exit_code_) exit_code_ = code;
    effects_.push_back("exit " + std::to_string(code));
  }
  queue_cv_.notify_all();
  return {};
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// ---- windows ----------------------------------------------------------------------------------

void HeadlessShell::load(HeadlessWindow& w, std::string url) {
  // A new load drops the forward entries, as a browser does: with a, b, c and the index on b,
  // loading d leaves a, b, d. An empty history is skipped because resizing it to one would add a
  // blank address.
  if (!w.history.empty()) w.history.resize(w.history_index + 1);
  w.history.push_back(std::move(url));
  w.history_index = w.history.size() - 1;
  ++w.page_loads;
}

Result<void> HeadlessShell::create_window_impl(const WindowOptions& options) {
  if (faulty(HeadlessFault::create_window)) return std::unexpected(injected("create_window"));
  HeadlessWindow w;
  w.label = options.label;
  w.title = options.title;
  w.created_inner_size = options.inner_size;
  w.min_inner_size = options.min_inner_size;
  w.init_scripts = options.init_scripts;
  // Options give logical sizes and the window holds physical ones: a width of 800 at scale 1.5
  // becomes 1200. The minimum size stays logical and is converted at each programmatic resize.
  w.inner_size =
      PhysicalSize{static_cast<std::uint32_t>(std::lround(options.inner_size.width * scale)),
                   static_cast<std::uint32_t>(std::lround(options.inner_size.height * scale))};
  w.visible = options.visible;
  w.decorated = options.decorations;
  w.resizable = options.resizable;
  auto [it, inserted] = windows_.emplace(options.label, std::move(w));
  record("create_window " + options.label + " " + options.url.href());
  // The window is stored before the hook is asked, so the hook can already find it. If the address
  // is refused the window still exists, with an empty history and no page load counted.
  if (decide_navigation(options.label, options.url.href())) load(it->second, options.url.href());
  return {};
}

bool HeadlessShell::has_window_impl(std::string_view label) const {
  return windows_.contains(label);
}

const HeadlessWindow* HeadlessShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Null for an unknown label. The operations on a window use the result without a check, so their
// label must name an existing window.
HeadlessWindow* HeadlessShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Result<void> HeadlessShell::window_op_impl(std::string_view label, WindowOp op) {
  HeadlessWindow& w = *window(label);
  const auto fault = [&]() -> std::optional<HeadlessFault> {
    switch (op) {
      case WindowOp::show:
        return HeadlessFault::show;
      case WindowOp::hide:
        return HeadlessFault::hide;
      case WindowOp::focus:
        return HeadlessFault::focus;
      case WindowOp::unminimize:
        return HeadlessFault::unminimize;
      case WindowOp::maximize:
        return HeadlessFault::maximize;
      // minimize and unmaximize end up here: they have no fault to inject and always succeed.
      default:
        return std::nullopt;
    }
  }();
  if (fault && faulty(*fault)) return std::unexpected(injected(op_name(static_cast<int>(op))));
  record(std::string(op_name(static_cast<int>(op))) + " " + std::string(label));
  switch (op) {
    case WindowOp::show:
      w.visible = true;
      break;
    case WindowOp::hide:
      w.visible = false;
      // A hidden window cannot keep the focus, and showing it again does not give it back; that
      // takes a separate focus operation.
      w.focused = false;
      break;
    case WindowOp::focus:
      // Clearing every window first keeps at most one focused.
      for (auto& [_, other] : windows_) other.focused = false;
      w.focused = true;
      break;
    case WindowOp::minimize:
      w.minimized = true;
      // Minimizing takes the focus but leaves visible as it was, so a minimized window still
      // counts as visible in inject_reopen.
      w.focused = false;
      break;
    case WindowOp::unminimize:
      w.minimized = false;
      break;
    case WindowOp::maximize:
      w.maximized = true;
      break;
    case WindowOp::unmaximize:
      w.maximized = false;
      break;
  }
  return {};
}

Result<void> HeadlessShell::set_fullscreen_impl(std::string_view label, bool on) {
  if (faulty(HeadlessFault::set_fullscreen)) return std::unexpected(injected("set_fullscreen"));
  // Only the flag changes: the inner size stays the same and no event is emitted.
  window(label)->fullscreen = on;
  record(std::string("fullscreen ") + std::string(label) + (on ? " on" : " off"));
  return {};
}

Result<void> HeadlessShell::set_decorations_impl(std::string_view label, bool on) {
  if (faulty(HeadlessFault::set_decorations)) return std::unexpected(injected("set_decorations"));
  window(label)->decorated = on;
  record(std::string("decorations ") + std::string(label) + (on ? " on" : " off"));
  return {};
}

Result<void> HeadlessShell::set_activation_impl(std::string_view label,
                                                const Activation& activation) {
  // The tokens are only logged; focus and visibility do not change.
  record("activation " + std::string(label) + " token=" + activation.xdg_activation_token +
         " startup_id=" + activation.startup_id);
  return {};
}

Result<void> HeadlessShell::set_position_impl(std::string_view label, PhysicalPosition position) {
  if (faulty(HeadlessFault::set_position)) return std::unexpected(injected("set_position"));
  // With positions unknown the move is still logged, but it is neither stored nor reported, and
  // window_facts_impl leaves the outer position unset.
  if (positions_known) window(label)->position = position;
  record("move " + std::string(label) + " " + std::to_string(position.x) + "," +
         std::to_string(position.y));
  if (report_geometry_changes && positions_known) {
    WindowEvent event = window_event(WindowEventKind::moved, label);
    event.position = position;
    emit_window_event(event);
  }
  return {};
}

Result<void> HeadlessShell::set_inner_size_impl(std::string_view label, PhysicalSize size) {
  if (faulty(HeadlessFault::set_inner_size)) return std::unexpected(injected("set_inner_size"));
  HeadlessWindow& w = *window(label);
  // The minimum size holds for programmatic resizes as it does for the user's.
  if (w.min_inner_size) {
    // Each side is raised on its own: with a minimum of 400x300 at scale 2, a request for 500x700
    // becomes 800x700. The log and the event carry the raised size.
    size.width = std::max<std::uint32_t>(size.width, std::lround(w.min_inner_size->width * scale));
    size.height =
        std::max<std::uint32_t>(size.height, std::lround(w.min_inner_size->height * scale));
  }
  w.inner_size = size;
  record("resize " + std::string(label) + " " + std::to_string(size.width) + "x" +
         std::to_string(size.height));
  if (report_geometry_changes) {
    WindowEvent event = window_event(WindowEventKind::resized, label);
    event.size = size;
    emit_window_event(event);
  }
  return {};
}

Result<void> HeadlessShell::navigate_impl(std::string_view label, const url::Url& url) {
  if (faulty(HeadlessFault::navigate)) return std::unexpected(injected("navigate"));
  record("navigate " + std::string(label) + " " + url.href());
  // A programmatic load is a navigation request like any other: the hook decides it.
  if (!decide_navigation(label, url.href())) {
    record("denied " + std::string(label) + " " + url.href());
    return {};
  }
  load(*window(label), url.href());
  return {};
}

Result<void> HeadlessShell::eval_impl(std::string_view label, std::string_view script) {
  if (faulty(HeadlessFault::eval)) return std::unexpected(injected("eval"));
  record("eval " + std::string(label) + " " + std::string(script));
  // The page effects of the scripts the program runs.
  HeadlessWindow& w = *window(label);
  // Just these two exact texts move the page; any other script is only logged. Moving back from
  // the first entry or forward from the last does nothing. A step counts as a page load but keeps
  // the list and does not ask the navigation hook.
  if (script == "history.back()" && w.history_index > 0) {
    --w.history_index;
    ++w.page_loads;
  } else if (script == "history.forward()" && w.history_index + 1 < w.history.size()) {
    ++w.history_index;
    ++w.page_loads;
  }
  return {};
}

Result<void> HeadlessShell::reload_impl(std::string_view label) {
  if (faulty(HeadlessFault::reload)) return std::unexpected(injected("reload"));
  record("reload " + std::string(label));
  // Counts a load without touching the history or asking the navigation hook.
  ++window(label)->page_loads;
  return {};
}

Result<Shell::WindowFacts> HeadlessShell::window_facts_impl(std::string_view label) const {
  if (faulty(HeadlessFault::window_facts)) return std::unexpected(injected("window_facts"));
  const HeadlessWindow& w = *window(label);
  WindowFacts f;
  f.inner_size = w.inner_size;
  // The outer size is the inner one plus the frame: 800x600 with a chrome of 10x40 gives 810x640.
  f.outer_size = {w.inner_size.width + chrome.width, w.inner_size.height + chrome.height};
  if (positions_known) f.outer_position = w.position;
  f.maximized = w.maximized;
  f.minimized = w.minimized;
  f.visible = w.visible;
  f.decorated = w.decorated;
  f.fullscreen = w.fullscreen;
  f.resizable = w.resizable;
  f.scale_factor = scale;
  return f;
}

Result<std::vector<Monitor>> HeadlessShell::monitors_impl() const {
  if (faulty(HeadlessFault::monitors)) return std::unexpected(injected("monitors"));
  return monitors_;
}

// ---- events -----------------------------------------------------------------------------------

void HeadlessShell::inject_close_request(std::string_view label) {
  if (!window(label)) return;
  WindowEvent event = window_event(WindowEventKind::close_requested, label);
  // A handler can veto the close through this event, and the window then stays. Otherwise the
  // destroyed event goes out while the window is still in windows_, so handlers can look it up one
  // last time before the erase.
  emit_window_event(event);
  if (!event.close_prevented()) {
    record("destroy " + std::string(label));
    WindowEvent destroyed = window_event(WindowEventKind::destroyed, label);
    emit_window_event(destroyed);
    windows_.erase(windows_.find(label));
  }
}

void HeadlessShell::inject_reopen() {
  bool any_visible = false;
  for (auto& [_, w] : windows_) any_visible = any_visible || w.visible;
  emit_run_event(RunEvent{RunEventKind::reopen, any_visible, 0});
}

namespace {
// Looks through the direct items of each menu for the first custom, checkable one with this id.
// The pointer leads into the menu passed in, so a caller can change the item's state; null means
// no menu or no match.
MenuItem* check_item(std::optional<MenuBar>& menu, std::string_view id) {
  if (!menu) return nullptr;
  for (Submenu& submenu : menu->menus) {
    for (MenuItem& item : submenu.items) {
      if (item.is_custom() && item.checkable && item.id == id) return &item;
    }
  }
  return nullptr;
}
}  // namespace

void HeadlessShell::inject_menu_activation(std::string_view id) {
  // Toggled before the event, so a handler that asks for the state reads the new one. The event
  // goes out even when the id names no checkable item.
  if (MenuItem* item = check_item(app_menu_, id)) item->checked = !item->checked;
  emit_menu_event(id);
}

std::optional<bool> HeadlessShell::menu_item_checked(std::string_view id) const {
  // Works on a copy because check_item needs a menu it may change and this method is const.
  auto menu = app_menu_;
  if (const MenuItem* item = check_item(menu, id)) return item->checked;
  return std::nullopt;
}

void HeadlessShell::inject_status_menu_activation(std::string_view status_id,
                                                  std::string_view item_id) {
  emit_status_menu_event(status_id, item_id);
}

void HeadlessShell::inject_tray_event(const TrayEvent& event) {
  emit_tray_event(event);
}

void HeadlessShell::inject_move(std::string_view label, PhysicalPosition position) {
  // Unlike set_position_impl, this stores and reports the move whatever positions_known and
  // report_geometry_changes say, and logs nothing.
  if (HeadlessWindow* w = window(label)) {
    w->position = position;
    WindowEvent event = window_event(WindowEventKind::moved, label);
    event.position = position;
    emit_window_event(event);
  }
}

void HeadlessShell::inject_resize(std::string_view label, PhysicalSize size) {
  if (HeadlessWindow* w = window(label)) {
    // The size is taken as given: the minimum applied by set_inner_size_impl is not applied here.
    w->inner_size = size;
    WindowEvent event = window_event(WindowEventKind::resized, label);
    event.size = size;
    emit_window_event(event);
  }
}

bool HeadlessShell::inject_load_failure(LoadFailure failure) {
  const bool taken = report_load_failure(failure);
  // Logged after the handler has answered, so effects the handler records come before this line.
  record("load_failed " + failure.label + " " + failure.url + (taken ? " taken" : " engine_page"));
  return taken;
}

void HeadlessShell::inject_web_process_terminated(std::string_view label, WebProcessEnd reason) {
  HeadlessWindow* w = window(label);
  if (!w) return;
  // Logged before the report, so effects of the handler follow it. The window and its history stay
  // as they were.
  record("web_process_ended " + std::string(label));
  report_web_process_terminated(
      WebProcessTermination{std::string(label), reason, w->current_url()});
}

std::string HeadlessShell::current_url_impl(std::string_view label) const {
  return window(label)->current_url();
}

bool HeadlessShell::inject_navigation_request(std::string_view label, std::string_view url,
                                              bool frame, bool user_gesture, bool redirect) {
  HeadlessWindow* w = window(label);
  if (!w) return false;
  const bool allowed = decide_navigation(label, url, !frame, user_gesture, redirect);
  record(std::string(allowed ? "allowed " : "denied ") + std::string(label) + " " +
         std::string(url));
  // An allowed request from a subframe is logged but leaves the window's history and load count
  // alone.
  if (allowed && !frame) load(*w, std::string(url));
  return allowed;
}

DownloadVerdict HeadlessShell::inject_download(std::string_view label, DownloadRequest request) {
  if (!window(label)) return {};
  // As on a real shell, the shell itself knows whether its save dialog shows.
  request.dialog_open = download_dialogs_.contains(label);
  DownloadVerdict verdict = decide_download(label, request);
  if (verdict.ask) {
    // The label stays in the set until finish_download_dialog, so a second download from this
    // window meanwhile is judged with dialog_open true.
    download_dialogs_.insert(std::string(label));
    record("download_asked " + std::string(label) + " " + verdict.name);
  } else {
    record("download_refused " + std::string(label) + " " + request.url);
  }
  return verdict;
}

void HeadlessShell::finish_download_dialog(std::string_view label) {
  if (auto it = download_dialogs_.find(label); it != download_dialogs_.end()) {
    download_dialogs_.erase(it);
  }
}

// ---- menus, status items, dialogs, opener -----------------------------------------------------

Result<void> HeadlessShell::set_app_menu_impl(const MenuBar& menu) {
  if (faulty(HeadlessFault::set_app_menu)) return std::unexpected(injected("set_app_menu"));
  // Check marks live in this copy of the menu, so setting a menu again replaces the states toggled
  // since.
  app_menu_ = menu;
  record("set_app_menu");
  return {};
}

Result<void> HeadlessShell::set_menu_item_checked_impl(std::string_view id, bool checked) {
  // An unknown id changes nothing, yet the call is logged and succeeds.
  if (MenuItem* item = check_item(app_menu_, id)) item->checked = checked;
  record("menu_checked " + std::string(id) + (checked ? " on" : " off"));
  return {};
}

Result<void> HeadlessShell::create_status_item_impl(const StatusItemOptions& options) {
  if (faulty(HeadlessFault::create_status_item)) {
    return std::unexpected(injected("create_status_item"));
  }
  // Creating an item under an id already in use replaces it and clears the text it had.
  status_items_.insert_or_assign(options.id, HeadlessStatusItem{options, std::nullopt});
  record("create_status_item " + options.id);
  return {};
}

bool HeadlessShell::has_status_item_impl(std::string_view id) const {
  return status_items_.contains(id);
}

const HeadlessStatusItem* HeadlessShell::status_item(std::string_view id) const {
  auto it = status_items_.find(id);
  return it == status_items_.end() ? nullptr : &it->second;
}

Result<void> HeadlessShell::set_status_item_text_impl(std::string_view id,
                                                      std::optional<std::string_view> text) {
  if (faulty(HeadlessFault::set_status_text)) return std::unexpected(injected("set_status_text"));
  // The id must name an existing item, as the result is used without a check. No text clears the
  // entry, while an empty text is stored as a text.
  auto it = status_items_.find(id);
  it->second.text = text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
  record(text ? "status_text " + std::string(id) + " " + std::string(*text)
              : "status_text " + std::string(id) + " (none)");
  return {};
}

void HeadlessShell::show_message_dialog_impl(MessageDialog dialog, DialogCompletion completion) {
  std::string line = "dialog " + dialog.title + " | " + dialog.message + " |";
  for (auto& b : dialog.buttons) line += " [" + b + "]";
  // Only the log line gets the [OK]; the stored dialog keeps its empty button list.
  if (dialog.buttons.empty()) line += " [OK]";
  // One lock covers both additions, so another thread never sees the log line without its dialog.
  // The completion waits for answer_dialog.
  std::lock_guard lock(mutex_);
  effects_.push_back(std::move(line));
  dialogs_.push_back(HeadlessDialog{std::move(dialog), std::move(completion), false});
}

void HeadlessShell::answer_dialog(std::size_t index, std::string_view label) {
  DialogCompletion completion;
  {
    std::lock_guard lock(mutex_);
    if (index >= dialogs_.size() || dialogs_[index].answered) return;
    // Marked under the lock, so a dialog is answered once even if two threads try. The index is
    // the order of showing, since dialogs are never removed.
    dialogs_[index].answered = true;
    completion = dialogs_[index].completion;
  }
  if (!completion) return;
  // The completion runs on a thread of its own, outside the lock, and has finished when this
  // method returns. It must not wait for work on the calling thread, which is blocked in the join.
  std::thread answer([completion, chosen = std::string(label)] { completion(chosen); });
  answer.join();
}

std::vector<HeadlessDialog> HeadlessShell::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

Result<void> HeadlessShell::open_url_impl(std::string_view url) {
  if (faulty(HeadlessFault::open_url)) return std::unexpected(injected("open_url"));
  record("open_url " + std::string(url));
  return {};
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::vector<std::string> out;
  for (const auto& e : effects()) {
    // The prefix is nine characters long, so the rest is the address. The list is read from the
    // log, so clear_effects empties it too.
    if (e.starts_with("open_url ")) out.push_back(e.substr(9));
  }
  return out;
}

}  // namespace vantro::shell
