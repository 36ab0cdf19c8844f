#include "shell/shell.hpp"

#include <iterator>
#include <utility>

namespace vantro::shell {

// An empty accelerator text is not parsed, so the item keeps its default accelerator.
MenuItem MenuItem::custom(std::string id, std::string label, std::string_view accelerator,
                          bool enabled) {
  MenuItem item;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  if (!accelerator.empty()) item.accelerator = Accelerator::parse(accelerator);
  return item;
}

MenuItem MenuItem::check(std::string id, std::string label, bool checked) {
  MenuItem item = custom(std::move(id), std::move(label));
  item.checkable = true;
  item.checked = checked;
  return item;
}

// Sets only the kind and the about data; id and label keep their defaults, so such an item is told
// apart by predefined_.
MenuItem MenuItem::predefined(PredefinedItem which, std::optional<AboutMetadata> about) {
  MenuItem item;
  item.predefined_ = which;
  item.about = std::move(about);
  return item;
}

// The constructing thread counts as the UI thread until run() is called, so windows and menus can
// be set up before the loop starts.
Shell::Shell(ShellOptions options)
    : options_(std::move(options)), ui_thread_(std::this_thread::get_id()) {}

Shell::~Shell() = default;

// ---- threads and the loop ---------------------------------------------------------------------

void Shell::dispatch(std::function<void()> fn) {
  dispatch_impl(std::move(fn));
}

// On the UI thread fn has finished when this returns, ahead of work already queued; from another
// thread it is only handed to dispatch and may run later.
void Shell::run_on_ui(std::function<void()> fn) {
  if (is_ui_thread()) {
    fn();
  } else {
    dispatch(std::move(fn));
  }
}

Result<int> Shell::run(RunHandlers handlers) {
  run_handlers_ = std::move(handlers);
  // The loop may run on another thread than the constructor did; from here on the thread checks
  // accept only this one.
  ui_thread_ = std::this_thread::get_id();
  return run_impl();
}

Result<void> Shell::request_exit(int code) {
  return request_exit_impl(code);
}

// on_event hears of readiness before on_ready does the set-up, and the result of on_ready is the
// result of the start. Without on_ready the start succeeds.
Result<void> Shell::emit_ready() {
  RunEvent ready{RunEventKind::ready};
  if (run_handlers_.on_event) run_handlers_.on_event(ready);
  if (run_handlers_.on_ready) return run_handlers_.on_ready();
  return {};
}

void Shell::emit_run_event(const RunEvent& event) {
  if (run_handlers_.on_event) run_handlers_.on_event(event);
}

// ---- windows ----------------------------------------------------------------------------------

Result<void> Shell::ui_check(std::string_view label) const {
  // The thread is checked first because has_window_impl reads the backend's window state, which
  // belongs to the UI thread.
  if (!is_ui_thread())
    return fail(ErrorKind::invalid_argument, "window operation off the UI thread");
  if (!has_window_impl(label))
    return fail(ErrorKind::not_found, "no window labelled " + std::string(label));
  return {};
}

Result<void> Shell::create_window(WindowOptions options) {
  if (!is_ui_thread()) return fail(ErrorKind::invalid_argument, "window created off the UI thread");
  if (options.label.empty()) return fail(ErrorKind::invalid_argument, "window label is empty");
  if (has_window_impl(options.label)) {
    return fail(ErrorKind::already_exists, "a window labelled " + options.label + " exists");
  }
  if (bridge_scripts_) {
    BridgeScriptSet set = bridge_scripts_(options.label);
    std::vector<std::string> scripts = std::move(set.page);
    scripts.insert(scripts.end(), std::make_move_iterator(options.init_scripts.begin()),
                   std::make_move_iterator(options.init_scripts.end()));
    options.init_scripts = std::move(scripts);
  }
  // The hook is in place before the web view exists, so its first load is decided too.
  navigation_hooks_.insert_or_assign(options.label, options.navigation_hook);
  download_hooks_.insert_or_assign(options.label, options.download_hook);
  load_failure_hooks_.insert_or_assign(options.label, options.load_failure_hook);
  web_process_hooks_.insert_or_assign(options.label, options.web_process_hook);
  if (auto created = create_window_impl(options); !created) {
    navigation_hooks_.erase(navigation_hooks_.find(options.label));
    download_hooks_.erase(download_hooks_.find(options.label));
    load_failure_hooks_.erase(load_failure_hooks_.find(options.label));
    web_process_hooks_.erase(web_process_hooks_.find(options.label));
    return created;
  }
  for (auto& listener : created_listeners_) listener(options.label);
  return {};
}

bool Shell::has_window(std::string_view label) const {
  return is_ui_thread() && has_window_impl(label);
}

#define VANTRO_WINDOW_OP(name, op)                   \
  Result<void> Shell::name(std::string_view label) { \
    if (auto ok = ui_check(label); !ok) return ok;   \
    return window_op_impl(label, WindowOp::op);      \
  }
VANTRO_WINDOW_OP(show, show)
VANTRO_WINDOW_OP(hide, hide)
VANTRO_WINDOW_OP(minimize, minimize)
VANTRO_WINDOW_OP(unminimize, unminimize)
VANTRO_WINDOW_OP(maximize, maximize)
VANTRO_WINDOW_OP(unmaximize, unmaximize)
#undef VANTRO_WINDOW_OP

Result<void> Shell::focus(std::string_view label) {
  auto f = facts(label);
  if (!f) return std::unexpected(f.error());
  // Focus never shows a hidden window nor restores a minimised one (toolkits' "present" does
  // both): there it does nothing, on every shell alike.
  if (!f->visible || f->minimized) return {};
  return window_op_impl(label, WindowOp::focus);
}

Result<void> Shell::set_fullscreen(std::string_view label, bool on) {
  if (auto ok = ui_check(label); !ok) return ok;
  return set_fullscreen_impl(label, on);
}

Result<void> Shell::set_decorations(std::string_view label, bool on) {
  if (auto ok = ui_check(label); !ok) return ok;
  return set_decorations_impl(label, on);
}

Result<void> Shell::set_activation(std::string_view label, Activation activation) {
  if (auto ok = ui_check(label); !ok) return ok;
  return set_activation_impl(label, activation);
}

Result<void> Shell::set_position(std::string_view label, PhysicalPosition position) {
  if (auto ok = ui_check(label); !ok) return ok;
  return set_position_impl(label, position);
}

Result<void> Shell::set_inner_size(std::string_view label, PhysicalSize size) {
  if (auto ok = ui_check(label); !ok) return ok;
  return set_inner_size_impl(label, size);
}

Result<void> Shell::navigate(std::string_view label, const url::Url& url) {
  if (auto ok = ui_check(label); !ok) return ok;
  // Counted before the backend is called, because an engine may ask decide_navigation while
  // navigate_impl is still running and must find the request there.
  ++program_navigations_[std::string(label)];
  auto done = navigate_impl(label, url);
  if (!done) {
    // A navigation that failed to start gives its count back; otherwise the page's next own
    // request would pass as the program's. The entry is looked up again because decide_navigation
    // may have erased it during the call.
    if (auto it = program_navigations_.find(label); it != program_navigations_.end()) {
      if (--it->second <= 0) program_navigations_.erase(it);
    }
  }
  return done;
}

Result<void> Shell::eval(std::string_view label, std::string_view script) {
  if (auto ok = ui_check(label); !ok) return ok;
  return eval_impl(label, script);
}

Result<void> Shell::reload(std::string_view label) {
  if (auto ok = ui_check(label); !ok) return ok;
  return reload_impl(label);
}

Result<Shell::WindowFacts> Shell::facts(std::string_view label) const {
  // The error is rewrapped because a Result<void> cannot be returned as a Result of another type.
  if (auto ok = ui_check(label); !ok) return std::unexpected(ok.error());
  return window_facts_impl(label);
}

template <class T>
Result<T> Shell::fact(std::string_view label, T WindowFacts::*member) const {
  auto f = facts(label);  // GCC 12: no expected::transform
  if (!f) return std::unexpected(f.error());
  return (*f).*member;
}

Result<PhysicalSize> Shell::inner_size(std::string_view label) const {
  return fact(label, &WindowFacts::inner_size);
}
Result<PhysicalSize> Shell::outer_size(std::string_view label) const {
  auto f = facts(label);
  if (!f) return std::unexpected(f.error());
  return f->outer_size;
}
Result<std::optional<PhysicalPosition>> Shell::outer_position(std::string_view label) const {
  return fact(label, &WindowFacts::outer_position);
}
Result<bool> Shell::is_maximized(std::string_view label) const {
  return fact(label, &WindowFacts::maximized);
}
Result<bool> Shell::is_minimized(std::string_view label) const {
  return fact(label, &WindowFacts::minimized);
}
Result<bool> Shell::is_visible(std::string_view label) const {
  return fact(label, &WindowFacts::visible);
}
Result<bool> Shell::is_decorated(std::string_view label) const {
  return fact(label, &WindowFacts::decorated);
}
Result<bool> Shell::is_fullscreen(std::string_view label) const {
  return fact(label, &WindowFacts::fullscreen);
}
Result<bool> Shell::is_resizable(std::string_view label) const {
  return fact(label, &WindowFacts::resizable);
}
Result<double> Shell::scale_factor(std::string_view label) const {
  return fact(label, &WindowFacts::scale_factor);
}

Result<std::vector<Monitor>> Shell::monitors() const {
  if (!is_ui_thread()) return fail(ErrorKind::invalid_argument, "monitor query off the UI thread");
  return monitors_impl();
}

void Shell::add_window_event_listener(WindowEventListener listener) {
  window_listeners_.push_back(std::move(listener));
}

void Shell::add_window_created_listener(WindowCreatedListener listener) {
  created_listeners_.push_back(std::move(listener));
}

bool Shell::decide_navigation(std::string_view label, std::string_view url_text, bool main_frame,
                              bool user_gesture, bool redirect) {
  if (main_frame) {
    // A redirect belongs to the top-level navigation decided last; any other top-level request
    // starts a new one.
    auto started = top_level_user_started_.find(label);
    if (started == top_level_user_started_.end()) {
      started = top_level_user_started_.emplace(std::string(label), false).first;
    }
    if (redirect) {
      user_gesture = user_gesture || started->second;
    } else if (auto asked = program_navigations_.find(label); asked != program_navigations_.end()) {
      // The program navigates only for something the user did.
      user_gesture = true;
      if (--asked->second <= 0) program_navigations_.erase(asked);
    }
    started->second = user_gesture;
  }
  auto hook = navigation_hooks_.find(label);
  bool allowed = true;
  if (hook != navigation_hooks_.end() && hook->second) {
    auto parsed = url::Url::parse(url_text);
    allowed = parsed && hook->second(NavigationRequest{std::move(*parsed), main_frame,
                                                       user_gesture}) == NavigationVerdict::proceed;
  }
  // A refused navigation has no redirects to come.
  if (main_frame && !allowed) top_level_user_started_.insert_or_assign(std::string(label), false);
  return allowed;
}

DownloadVerdict Shell::decide_download(std::string_view label,
                                       const DownloadRequest& request) const {
  auto hook = download_hooks_.find(label);
  // With no hook set, the default-constructed verdict stands.
  if (hook == download_hooks_.end() || !hook->second) return {};
  return hook->second(request);
}

// True means the program took the failure over from the engine; without a hook the answer is false
// and the engine goes on as usual.
bool Shell::report_load_failure(const LoadFailure& failure) {
  auto hook = load_failure_hooks_.find(failure.label);
  if (hook == load_failure_hooks_.end() || !hook->second) return false;
  return hook->second(failure);
}

void Shell::report_web_process_terminated(const WebProcessTermination& termination) {
  auto hook = web_process_hooks_.find(termination.label);
  if (hook != web_process_hooks_.end() && hook->second) hook->second(termination);
}

Result<std::string> Shell::current_url(std::string_view label) const {
  if (auto ok = ui_check(label); !ok) return std::unexpected(ok.error());
  return current_url_impl(label);
}

void Shell::add_network_back_listener(std::function<void()> listener) {
  network_back_listeners_.push_back(std::move(listener));
}

void Shell::emit_network_back() {
  // Iterating over a copy keeps the loop valid when a listener adds another; the new one is first
  // called at the next report.
  auto listeners = network_back_listeners_;
  for (auto& listener : listeners) listener();
}

void Shell::emit_window_event(WindowEvent& event) {
  // Copy first: a listener may register another listener.
  auto listeners = window_listeners_;
  // The same event object passes through the listeners in order of registration, so a change made
  // by one is seen by the later ones and by the caller.
  for (auto& listener : listeners) listener(event);
}

// ---- menus and the status item ----------------------------------------------------------------

Result<void> Shell::set_app_menu(const MenuBar& menu) {
  if (!is_ui_thread()) return fail(ErrorKind::invalid_argument, "menu installed off the UI thread");
  if (auto installed = set_app_menu_impl(menu); !installed) return installed;
  installed_menu_ = menu;
  return {};
}

Result<void> Shell::set_menu_item_checked(std::string_view id, bool checked) {
  if (!is_ui_thread()) return fail(ErrorKind::invalid_argument, "menu changed off the UI thread");
  MenuItem* found = nullptr;
  if (installed_menu_) {
    for (Submenu& submenu : installed_menu_->menus) {
      for (MenuItem& item : submenu.items) {
        if (item.is_custom() && item.checkable && item.id == id) found = &item;
      }
    }
  }
  if (!found) return fail(ErrorKind::not_found, "no check item " + std::string(id));
  if (auto set = set_menu_item_checked_impl(id, checked); !set) return set;
  found->checked = checked;
  return {};
}

void Shell::set_menu_event_handler(MenuEventHandler handler) {
  menu_handler_ = std::move(handler);
}

void Shell::emit_menu_event(std::string_view id) {
  if (menu_handler_) menu_handler_(id);
}

Result<void> Shell::create_status_item(StatusItemOptions options) {
  if (!is_ui_thread())
    return fail(ErrorKind::invalid_argument, "status item created off the UI thread");
  if (options.id.empty()) return fail(ErrorKind::invalid_argument, "status item id is empty");
  if (status_items_.contains(options.id)) {
    return fail(ErrorKind::already_exists, "a status item " + options.id + " exists");
  }
  if (auto created = create_status_item_impl(options); !created) return created;
  // Recorded only after the backend succeeded, so a failed id can be tried again. Tray and menu
  // events for the id are dropped until the entry exists.
  status_items_.emplace(options.id, std::move(options));
  return {};
}

bool Shell::has_status_item(std::string_view id) const {
  // Both records must agree: the item was created through this class and the backend still has it.
  return is_ui_thread() && status_items_.contains(id) && has_status_item_impl(id);
}

// An empty optional reaches the backend as such, distinct from an empty string.
Result<void> Shell::set_status_item_text(std::string_view id,
                                         std::optional<std::string_view> text) {
  if (!is_ui_thread())
    return fail(ErrorKind::invalid_argument, "status item changed off the UI thread");
  if (!status_items_.contains(id))
    return fail(ErrorKind::not_found, "no status item " + std::string(id));
  return set_status_item_text_impl(id, text);
}

void Shell::emit_tray_event(const TrayEvent& event) {
  auto item = status_items_.find(event.id);
  // An event for an id that was not created here is ignored.
  if (item == status_items_.end()) return;
  if (item->second.on_click) item->second.on_click(event);
}

void Shell::emit_status_menu_event(std::string_view status_id, std::string_view item_id) {
  auto item = status_items_.find(status_id);
  if (item != status_items_.end() && item->second.on_menu) item->second.on_menu(item_id);
}

// ---- dialogs, opener, URL-open facility, bridge -----------------------------------------------

void Shell::show_message_dialog(MessageDialog dialog, DialogCompletion completion) {
  // The backend takes over the completion and may run it on a thread of its own, so it must not
  // assume the UI thread.
  show_message_dialog_impl(std::move(dialog), std::move(completion));
}

Result<void> Shell::open_url(std::string_view url) {
  if (url.empty()) return fail(ErrorKind::invalid_argument, "empty URL");
  return open_url_impl(url);
}

// Setting a listener does not replay held URLs. Set it before calling take_held_open_urls: a
// delivery handled after the take but before the listener is set would be held with no second take
// to fetch it.
void Shell::set_open_urls_listener(std::function<void(std::vector<std::string>)> listener) {
  std::lock_guard lock(open_urls_mutex_);
  open_urls_listener_ = std::move(listener);
}

// Works once; a second call fails with not_found, which differs from a successful but empty first
// answer. Deliveries are flattened in order of arrival: {{a, b}, {c}} gives {a, b, c}.
Result<std::vector<std::string>> Shell::take_held_open_urls() {
  std::lock_guard lock(open_urls_mutex_);
  if (held_taken_) return fail(ErrorKind::not_found, "held URLs were already taken");
  held_taken_ = true;
  std::vector<std::string> all;
  for (auto& delivery : held_open_urls_) {
    for (auto& u : delivery) all.push_back(std::move(u));
  }
  held_open_urls_.clear();
  return all;
}

void Shell::post_open_urls(std::vector<std::string> urls) {
  // Deliveries go through the UI queue so they keep their order with everything else; one that
  // arrives before the listener is held for the start-up query.
  dispatch([this, urls = std::move(urls)]() mutable {
    std::function<void(std::vector<std::string>)> listener;
    {
      std::lock_guard lock(open_urls_mutex_);
      if (!open_urls_listener_) {
        held_open_urls_.push_back(std::move(urls));
        return;
      }
      // Copied under the lock and called after its release, so the listener can itself call the
      // methods that take this mutex without a deadlock.
      listener = open_urls_listener_;
    }
    listener(std::move(urls));
  });
}

// Puts the URLs straight among the held ones, bypassing the queue and any listener, so only
// take_held_open_urls returns them.
void Shell::hold_open_urls(std::vector<std::string> urls) {
  if (urls.empty()) return;
  std::lock_guard lock(open_urls_mutex_);
  held_open_urls_.push_back(std::move(urls));
}

void Shell::set_bridge_handler(BridgeHandler handler) {
  bridge_handler_ = std::move(handler);
}

// Windows that already exist keep the scripts they were created with.
void Shell::set_bridge_scripts(BridgeScripts scripts) {
  bridge_scripts_ = std::move(scripts);
}

void Shell::handle_bridge_request(BridgeRequest request, BridgeResponder respond) {
  if (!bridge_handler_) {
    respond(BridgeResponse{BridgeOutcome::error, "no bridge handler", "text/plain"});
    return;
  }
  bridge_handler_(std::move(request), std::move(respond));
}

LocalResponse Shell::serve_local(std::string_view path) const {
  // Without a content provider every path gets a 404; with one, its answer is returned unchanged.
  if (!options_.local_content) return LocalResponse{404, "text/plain", "not found"};
  return options_.local_content(path);
}

}  // namespace vantro::shell
