// The store on the headless shell: what it applies when a window is created, what it records
// while the window lives, and what it writes at exit.
#include "platform/window_state/window_state_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "config/app_config.hpp"
#include "scratch.hpp"
#include "shell/headless/headless_shell.hpp"

namespace vantro::platform {
namespace {

using shell::HeadlessFault;
using shell::HeadlessShell;
using shell::HeadlessWindow;
using testing::read_text;
using testing::Scratch;
using testing::write_text;

// Arguments run width, height, x, y. The previous position and the flags keep their defaults,
// which the expectations below rely on: previous position 0,0, visible, decorated, neither
// maximised nor full screen.
SavedWindowState state(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
  SavedWindowState s;
  s.width = w;
  s.height = h;
  s.x = x;
  s.y = y;
  return s;
}

// The shell exists before start(), so a test can set faults, monitors or scale first; the store
// exists once start() has run. Listeners belong to one shell, so a test that swaps the shell calls
// start() again, and calling it twice on the same shell would deliver each event twice.
class Store : public ::testing::Test {
 protected:
  Scratch dir;
  std::unique_ptr<HeadlessShell> shell = std::move(*HeadlessShell::create());
  std::unique_ptr<WindowStateStore> store;

  std::string file() const { return (dir.path() / ".window-state.json").string(); }

  // A store that has read the given states (nothing: no file) and follows the shell's windows.
  void start(std::optional<WindowStates> saved = std::nullopt) {
    // The file has to be there before load() below. Without states an existing file is left alone,
    // so a test can write its own text first or carry on from what an earlier store wrote at exit.
    if (saved) write_text(file(), format_window_states(*saved));
    WindowStateStoreOptions options;
    options.config_dir = [this]() -> Result<std::string> { return dir.path().string(); };
    store = std::make_unique<WindowStateStore>(std::move(options));
    store->load();
    // Both listeners go in before create(), because the restoring happens inside the created
    // callback. They reach the store through the fixture, so they follow whichever store the
    // member holds.
    shell->add_window_created_listener(
        [this](std::string_view label) { store->on_window_created(*shell, label); });
    shell->add_window_event_listener(
        [this](shell::WindowEvent& event) { store->on_window_event(*shell, event); });
  }

  // The main window as the application creates it: 1280 by 860, at least 880 by 600.
  void create(std::string label = "main") {
    shell::WindowOptions options;
    options.label = label;
    options.url = *url::Url::parse("https://app.example/portfolio");
    options.inner_size = {1280, 860};
    options.min_inner_size = shell::LogicalSize{880, 600};
    // A failed ASSERT returns from this helper alone, not from the test that called it; the
    // failure is still reported.
    ASSERT_TRUE(shell->create_window(std::move(options)));
  }

  // The shell's log in order, without the creation entries, so what remains is what was done to
  // windows after they were made.
  std::vector<std::string> window_effects() const {
    std::vector<std::string> out;
    for (auto& e : shell->effects()) {
      if (!e.starts_with("create_window")) out.push_back(e);
    }
    return out;
  }

  SavedWindowState cached(std::string_view label = "main") const {
    // With at(), a label that has no entry throws and fails the test instead of being compared as
    // a default state.
    return store->snapshot().at(std::string(label));
  }
};

// With nothing to apply there is no decorations, move or resize step. The entry is filled from the
// window as it was created, 1280 by 860 at 0,0.
TEST_F(Store, NothingSavedRecordsTheWindowAndShowsAndFocusesIt) {
  start();
  create();
  EXPECT_EQ(window_effects(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_EQ(cached(), state(1280, 860, 0, 0));
  EXPECT_TRUE(shell->window("main")->focused);
}

TEST_F(Store, AnEntryEqualToTheDefaultCountsAsNothingSaved) {
  // If this entry were applied like a real one, the log would begin with a decorations step and
  // the cached size would not come from the window.
  start(WindowStates{{"main", SavedWindowState{}}});
  create();
  EXPECT_EQ(window_effects(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_EQ(cached(), state(1280, 860, 0, 0));
}

// Decorations, place and size come before showing, so the window appears already in its restored
// form. 1000 by 700 is above the minimum of 880 by 600, so the size goes through unchanged.
TEST_F(Store, ASavedStateIsAppliedInOrder) {
  start(WindowStates{{"main", state(1000, 700, 100, 80)}});
  create();
  EXPECT_EQ(window_effects(), (std::vector<std::string>{
                                  "decorations main on", "move main 100,80", "resize main 1000x700",
                                  "fullscreen main off", "show main", "focus main"}));
  EXPECT_EQ(shell->window("main")->position, (shell::PhysicalPosition{100, 80}));
}

TEST_F(Store, AMaximisedWindowGoesToItsPreviousPositionThenIsMaximised) {
  // x and y are 0,0 while the previous position is 250,120, so the logged move tells which pair
  // was used. The resize comes before the maximise, which leaves 1000 by 700 as the normal size
  // underneath.
  SavedWindowState saved = state(1000, 700, 0, 0);
  saved.prev_x = 250;
  saved.prev_y = 120;
  saved.maximized = true;
  saved.decorated = false;
  saved.fullscreen = true;
  start(WindowStates{{"main", saved}});
  create();
  EXPECT_EQ(
      window_effects(),
      (std::vector<std::string>{"decorations main off", "move main 250,120", "resize main 1000x700",
                                "maximize main", "fullscreen main on", "show main", "focus main"}));
}

TEST_F(Store, AHiddenWindowIsNeitherShownNorFocused) {
  SavedWindowState saved = state(1000, 700, 100, 80);
  saved.visible = false;
  start(WindowStates{{"main", saved}});
  create();
  // Just the absence of these two steps is checked here; the order of the others is covered by the
  // tests above.
  auto effects = window_effects();
  EXPECT_EQ(std::count(effects.begin(), effects.end(), "show main"), 0);
  EXPECT_EQ(std::count(effects.begin(), effects.end(), "focus main"), 0);
}

// The saved window is 200 by 100, so its corners lie at x and x + 200, y and y + 100, and one
// corner on a monitor is enough for a move. Near edges count as inside and far edges as outside: x
// = -200 puts the right corners at 0, which is on the monitor, while -201 puts them at -1, which
// is not.
TEST_F(Store, TheMonitorTestAtEveryEdge) {
  // Two monitors side by side: [0, 1920) x [0, 1080) and [1920, 3200) x [-200, 824).
  struct Case {
    const char* name;
    std::int32_t x, y;
    bool moved;
  };
  const Case cases[] = {
      {"inside", 100, 100, true},
      {"top-left corner on the first monitor's origin", 0, 0, true},
      {"right corners on x = 0", -200, 100, true},
      {"right corners just left of the monitors", -201, 100, false},
      {"bottom corners on y = 0", 100, -100, true},
      {"bottom corners just above", 100, -101, false},
      {"left corners on the far right edge (outside)", 3200, 100, false},
      {"left corners just inside the far right edge", 3199, 100, true},
      {"top corners on the far bottom edge (outside)", 100, 1080, false},
      {"top corners just inside the far bottom edge", 100, 1079, true},
      {"in the gap below the second monitor", 2000, 824, false},
      {"bottom-left corner on the second monitor only", 1921, -250, true},
      {"far away", 100000, 100000, false},
      {"far away negative", -100000, -100000, false},
  };
  for (const auto& c : cases) {
    // A fresh shell starts with an empty log and no listeners, so a case sees nothing of the one
    // before it.
    shell = std::move(*HeadlessShell::create());
    shell->monitor_model() = {shell::Monitor{{0, 0}, {1920, 1080}, 1.0},
                              shell::Monitor{{1920, -200}, {1280, 1024}, 1.0}};
    start(WindowStates{{"main", state(200, 100, c.x, c.y)}});
    create();
    const auto effects = window_effects();
    // The log is searched instead of the final position, because a window restored partly off a
    // monitor, such as the one at x = -200, can be shifted into the work area afterwards.
    const bool moved =
        std::find(effects.begin(), effects.end(),
                  "move main " + std::to_string(c.x) + "," + std::to_string(c.y)) != effects.end();
    EXPECT_EQ(moved, c.moved) << c.name;
    // The saved size holds wherever the window ends up (the minimum size still applies).
    EXPECT_EQ(shell->window("main")->inner_size, (shell::PhysicalSize{880, 600})) << c.name;
  }
}

TEST_F(Store, OffEveryMonitorTheWindowKeepsItsCreatedPositionButGetsItsSize) {
  // 5000,5000 lies beyond the shell's default monitors, so the move is the one step left out; the
  // window stays at 0,0 where it was created.
  start(WindowStates{{"main", state(1000, 700, 5000, 5000)}});
  create();
  EXPECT_EQ(window_effects(),
            (std::vector<std::string>{"decorations main on", "resize main 1000x700",
                                      "fullscreen main off", "show main", "focus main"}));
  EXPECT_EQ(shell->window("main")->position, (shell::PhysicalPosition{0, 0}));
}

// Each row arms one fault and lists the steps logged before it; the failing step itself leaves no
// entry. The monitors and set_position rows match because the monitors are queried after the
// decorations, to decide on the move, and before any move is made.
TEST_F(Store, AFailingWindowOperationStopsTheRest) {
  struct Case {
    HeadlessFault fault;
    std::vector<std::string> effects;
  };
  const Case cases[] = {
      {HeadlessFault::set_decorations, {}},
      {HeadlessFault::monitors, {"decorations main off"}},
      {HeadlessFault::set_position, {"decorations main off"}},
      {HeadlessFault::set_inner_size, {"decorations main off", "move main 50,60"}},
      {HeadlessFault::maximize,
       {"decorations main off", "move main 50,60", "resize main 1000x700"}},
      {HeadlessFault::set_fullscreen,
       {"decorations main off", "move main 50,60", "resize main 1000x700", "maximize main"}},
      {HeadlessFault::show,
       {"decorations main off", "move main 50,60", "resize main 1000x700", "maximize main",
        "fullscreen main off"}},
      {HeadlessFault::focus,
       {"decorations main off", "move main 50,60", "resize main 1000x700", "maximize main",
        "fullscreen main off", "show main"}},
  };
  // Maximised, so that the maximise step takes part and the move uses the previous position 50,60.
  // The 10,20 should therefore appear in no row.
  SavedWindowState saved = state(1000, 700, 10, 20);
  saved.prev_x = 50;
  saved.prev_y = 60;
  saved.maximized = true;
  saved.decorated = false;
  for (const auto& c : cases) {
    shell = std::move(*HeadlessShell::create());
    // The fault is armed before create(), since the whole restore runs inside that call.
    shell->fail_on(c.fault);
    start(WindowStates{{"main", saved}});
    create();
    EXPECT_EQ(window_effects(), c.effects) << static_cast<int>(c.fault);
    // The window is followed all the same, and its entry kept.
    EXPECT_EQ(cached(), saved) << static_cast<int>(c.fault);
  }
}

TEST_F(Store, AFailingQueryWhenNothingIsSavedRecordsNothingAndShowsNothing) {
  // Armed before the window exists, because its facts are read from within the created callback.
  // Showing and focusing depend on that reading having succeeded.
  shell->fail_on(HeadlessFault::window_facts);
  start();
  create();
  EXPECT_TRUE(window_effects().empty());
  EXPECT_EQ(cached(), SavedWindowState{});  // the default entry is added all the same
}

// Each recorded move first shifts the old position into prev_x and prev_y: x goes 0, 40, 60 while
// prev_x goes 0, 0, 40.
TEST_F(Store, MovesAreRecordedWithThePreviousPositionExceptWhileMinimised) {
  start();
  create();
  shell->inject_move("main", {40, 50});
  EXPECT_EQ(cached().x, 40);
  EXPECT_EQ(cached().prev_x, 0);
  shell->inject_move("main", {60, 70});
  EXPECT_EQ(cached().x, 60);
  EXPECT_EQ(cached().y, 70);
  EXPECT_EQ(cached().prev_x, 40);
  EXPECT_EQ(cached().prev_y, 50);

  shell->window("main")->minimized = true;
  // A move reported while minimised must touch neither pair, or the next launch would put the
  // window at a place where the user never had it.
  shell->inject_move("main", {-32000, -32000});
  EXPECT_EQ(cached().x, 60);
  EXPECT_EQ(cached().prev_x, 40);

  // A failing query counts as not minimised.
  shell->fail_on(HeadlessFault::window_facts);
  // The window is still flagged as minimised here, so it is the failed query that lets this move
  // through. prev_x becomes 60, which also shows that the ignored -32000 left no trace.
  shell->inject_move("main", {5, 6});
  EXPECT_EQ(cached().x, 5);
  EXPECT_EQ(cached().prev_x, 60);
}

// A window counts as maximised here when it is maximised, decorated and resizable all at once; if
// one of the three is missing, the resize is recorded.
TEST_F(Store, ResizesAreRecordedUnlessTheWindowIsMinimisedOrCountsAsMaximised) {
  start();
  create();
  HeadlessWindow& w = *shell->window("main");
  struct Step {
    const char* name;
    bool maximized, minimized, decorated, resizable;
    shell::PhysicalSize size;
    shell::PhysicalSize recorded;
  };
  // The steps share one window and one cache entry, so their order matters: the maximised and
  // minimised rows expect 1000 by 700 because the first row left it there. The last row differs
  // from the refresh at close and exit, which keeps the old size when a side is zero.
  const Step steps[] = {
      {"normal", false, false, true, true, {1000, 700}, {1000, 700}},
      {"maximised", true, false, true, true, {1920, 1080}, {1000, 700}},
      {"minimised", false, true, true, true, {0, 0}, {1000, 700}},
      {"maximised but undecorated does not count",
       true,
       false,
       false,
       true,
       {1900, 1000},
       {1900, 1000}},
      {"maximised but not resizable does not count",
       true,
       false,
       true,
       false,
       {1910, 1010},
       {1910, 1010}},
      {"a zero size is recorded as it comes", false, false, true, true, {0, 0}, {0, 0}},
  };
  for (const auto& s : steps) {
    // The flags are set before the event, because the store asks the shell for them while it
    // handles the resize.
    w.maximized = s.maximized;
    w.minimized = s.minimized;
    w.decorated = s.decorated;
    w.resizable = s.resizable;
    shell->inject_resize("main", s.size);
    EXPECT_EQ(cached().width, s.recorded.width) << s.name;
    EXPECT_EQ(cached().height, s.recorded.height) << s.name;
  }
}

TEST_F(Store, MovesAndResizesCausedByRestoringAreNotRecorded) {
  // With this on, the shell sends move and resize events from within its own calls, so the store
  // is re-entered in the middle of restoring.
  shell->report_geometry_changes = true;
  // The values are chosen so that a recorded event would show: the resize would turn 500 by 400
  // into 880 by 600, and the move would replace the previous position 7,9.
  SavedWindowState saved = state(500, 400, 100, 80);  // below the minimum size
  saved.prev_x = 7;
  saved.prev_y = 9;
  start(WindowStates{{"main", saved}});
  create();
  // The shell reported the move and the resize to 880 by 600 inside the calls.
  EXPECT_EQ(shell->window("main")->inner_size, (shell::PhysicalSize{880, 600}));
  EXPECT_EQ(cached(), saved);
  // Afterwards they are recorded again.
  ASSERT_TRUE(shell->set_position("main", {30, 40}));
  EXPECT_EQ(cached().x, 30);
  EXPECT_EQ(cached().prev_x, 100);
}

TEST_F(Store, ACloseRequestRefreshesTheEntry) {
  start();
  create();
  HeadlessWindow& w = *shell->window("main");
  // Writing to the window's fields sends no event, so these values can reach the cache through the
  // refresh on the close request and no other way.
  w.position = {11, 22};
  w.inner_size = {900, 650};
  w.visible = false;
  w.decorated = false;
  shell->inject_close_request("main");  // nobody keeps it open: it is destroyed afterwards
  SavedWindowState expected = state(900, 650, 11, 22);
  expected.visible = false;
  expected.decorated = false;
  // Read after the window is gone: the entry outlives its window, so that exit can still write it.
  EXPECT_EQ(cached(), expected);
  EXPECT_FALSE(shell->has_window("main"));
}

// Calls the refresh directly, without a store. One state runs through all the steps, so each step
// starts from what the previous one left.
TEST(WindowStateRefresh, TheOrderOfQueriesAndWhatAMaximisedOrMinimisedWindowKeeps) {
  auto shell = std::move(*HeadlessShell::create());
  shell::WindowOptions options;
  options.label = "main";
  options.url = *url::Url::parse("https://app.example/");
  options.inner_size = {1280, 860};
  ASSERT_TRUE(shell->create_window(std::move(options)));
  HeadlessWindow& w = *shell->window("main");
  w.position = {70, 80};

  // Differs from the window's 1280 by 860 at 70,80 in each value, so a kept value can be told from
  // one that was read.
  SavedWindowState s = state(1000, 700, 1, 2);
  w.maximized = true;
  ASSERT_TRUE(refresh_window_state(*shell, "main", s));
  EXPECT_TRUE(s.maximized);
  EXPECT_EQ(s.width, 1000u);  // size and position stay those of the normal window
  EXPECT_EQ(s.x, 1);

  w.maximized = false;
  w.minimized = true;
  // The maximised flag is updated even while the window is minimised; the position is not.
  ASSERT_TRUE(refresh_window_state(*shell, "main", s));
  EXPECT_FALSE(s.maximized);
  EXPECT_EQ(s.x, 1);

  w.minimized = false;
  // One zero side is enough to keep the whole old size, so the height stays 700 and does not
  // become 500. The position is still taken from the window.
  w.inner_size = {0, 500};
  ASSERT_TRUE(refresh_window_state(*shell, "main", s));
  EXPECT_EQ(s.width, 1000u);  // a zero size is never stored
  EXPECT_EQ(s.height, 700u);
  EXPECT_EQ(s.x, 70);
  EXPECT_EQ(s.y, 80);

  shell->fail_on(HeadlessFault::window_facts);
  EXPECT_FALSE(refresh_window_state(*shell, "main", s));
}

TEST_F(Store, ExitWritesEveryEntryAndCarriesForeignLabels) {
  // No window with this label is created in this run, so the entry has to survive from load() to
  // exit in the cache alone.
  SavedWindowState foreign = state(640, 480, -300, 10);
  foreign.visible = false;
  // The foreign entry comes with an extra member, which is dropped on the way.
  write_text(file(),
             "{\"old\": {\"width\": 640, \"height\": 480, \"x\": -300, \"y\": 10, \"prev_x\": 0, "
             "\"prev_y\": 0, \"maximized\": false, \"visible\": false, \"decorated\": true, "
             "\"fullscreen\": false, \"opacity\": 1}}");
  start();
  create();
  // The move reaches the cache as an event. The visibility changed on the next line sends none, so
  // it has to come from the refresh at exit.
  shell->inject_move("main", {40, 50});
  shell->window("main")->visible = false;
  store->on_exit(*shell);
  // The previous position is still 0,0: refreshing at exit reads 40,50 again without shifting it
  // into prev_x and prev_y.
  SavedWindowState main = state(1280, 860, 40, 50);
  main.visible = false;
  EXPECT_EQ(read_text(file()), format_window_states({{"main", main}, {"old", foreign}}));
}

TEST_F(Store, ExitCreatesTheDirectory) {
  WindowStateStoreOptions options;
  // Neither of the two levels exists yet, so load() finds no file and the exit has to create both.
  // An empty cache is still written, as an empty object.
  const auto nested = dir.path() / "config" / "com.pelmora.desktop";
  options.config_dir = [nested]() -> Result<std::string> { return nested.string(); };
  WindowStateStore fresh(std::move(options));
  fresh.load();
  fresh.on_exit(*shell);
  EXPECT_EQ(read_text(nested / ".window-state.json"), "{}");
}

TEST_F(Store, ARefreshFailureAtExitWritesNothing) {
  start(WindowStates{{"main", state(1000, 700, 100, 80)}});
  const std::string before = read_text(file());
  create();
  // Armed after create(), so restoring works and the first query to fail is the one at exit. The
  // file must then stay byte for byte as it was, with no entry half updated.
  shell->fail_on(HeadlessFault::window_facts);
  store->on_exit(*shell);
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(Store, AWriteFailureAtExitLeavesTheOldFile) {
  class NoSpace : public StateFileOps {
   public:
    // Follows the contract of write(2), -1 with errno set. The comma expression assigns errno
    // first and then yields the -1.
    ssize_t write(int, const void*, std::size_t) override { return errno = ENOSPC, -1; }
  } no_space;
  write_text(file(), format_window_states({{"main", state(1000, 700, 100, 80)}}));
  const std::string before = read_text(file());
  WindowStateStoreOptions options;
  options.config_dir = [this]() -> Result<std::string> { return dir.path().string(); };
  // The store is handed a plain pointer, so no_space is declared before the store and outlives it.
  options.os = &no_space;
  WindowStateStore failing(std::move(options));
  failing.load();
  shell->add_window_created_listener(
      [&](std::string_view label) { failing.on_window_created(*shell, label); });
  create();
  // This store hears of created windows but not of events, so 1,2 reaches it through the refresh
  // at exit. The state then differs from the file, and a write that went through would be noticed.
  shell->inject_move("main", {1, 2});
  failing.on_exit(*shell);
  EXPECT_EQ(read_text(file()), before);
}

// A full-screen window used to overwrite the normal size and place, so leaving full screen
// after the next launch gave a screen-sized window in the corner.
TEST_F(Store, AFullScreenWindowRecordsNoSizeOrPlaceAndTheNextLaunchGetsThemBack) {
  start();
  create();
  // The normal size and place that everything below must preserve. This one recorded move also
  // leaves the previous position at 0,0.
  shell->inject_move("main", {100, 80});
  shell->inject_resize("main", {1000, 700});
  ASSERT_TRUE(shell->set_fullscreen("main", true));
  shell->inject_move("main", {0, 0});
  shell->inject_resize("main", {1920, 1080});
  EXPECT_EQ(cached().width, 1000u) << "the resize rule";
  shell->inject_close_request("main");  // refreshes, then destroys the window
  EXPECT_EQ(cached().width, 1000u) << "the close rule";
  // Restored from the cache of the running store; the file has not been written yet at this point.
  create();
  ASSERT_TRUE(shell->set_fullscreen("main", true));
  // Set without an event, so the resize rule has no part in it and the refresh at exit alone
  // decides whether 1920 by 1080 gets into the file.
  shell->window("main")->inner_size = {1920, 1080};
  store->on_exit(*shell);
  SavedWindowState expected = state(1000, 700, 100, 80);  // the move to 0,0 is not recorded
  expected.fullscreen = true;
  EXPECT_EQ(read_text(file()), format_window_states({{"main", expected}})) << "the exit rule";

  // Stands for the next launch: a new shell, and a new store that loads the file just written,
  // since start() is given no states.
  shell = std::move(*HeadlessShell::create());
  start();
  create();
  EXPECT_EQ(shell->window("main")->inner_size, (shell::PhysicalSize{1000, 700}));
  EXPECT_EQ(shell->window("main")->position, (shell::PhysicalPosition{100, 80}));
  EXPECT_TRUE(shell->window("main")->fullscreen);
}

// Wayland gives no global position: the file used to get 0,0, which a later X11 session
// restored to the screen's corner.
TEST_F(Store, WithoutGlobalPositionsTheFilesPositionIsKeptAndNoMoveIsMade) {
  // Unknown positions affect both directions: no move is made when restoring, and neither pair of
  // coordinates is overwritten when recording.
  shell->positions_known = false;
  SavedWindowState saved = state(1000, 700, 300, 200);
  saved.prev_x = 40;
  saved.prev_y = 30;
  start(WindowStates{{"main", saved}});
  create();
  EXPECT_EQ(window_effects(),
            (std::vector<std::string>{"decorations main on", "resize main 1000x700",
                                      "fullscreen main off", "show main", "focus main"}));
  // The new size is recorded while 300,200 and the previous 40,30 have to pass unchanged through
  // the close refresh, a second restore and the exit refresh.
  shell->inject_resize("main", {1100, 750});
  shell->inject_close_request("main");
  create();
  store->on_exit(*shell);
  saved.width = 1100;
  saved.height = 750;
  EXPECT_EQ(read_text(file()), format_window_states({{"main", saved}}));

  // Maximised: still no move, and the rest applies.
  saved.maximized = true;
  // With known positions a maximised window would first be moved to its previous position, here
  // 40,30. That step is missing, and the maximise still follows the resize.
  shell = std::move(*HeadlessShell::create());
  shell->positions_known = false;
  start(WindowStates{{"main", saved}});
  create();
  EXPECT_EQ(window_effects(), (std::vector<std::string>{
                                  "decorations main on", "resize main 1100x750", "maximize main",
                                  "fullscreen main off", "show main", "focus main"}));
}

// A file with a huge size used to give a window that is written back at every exit.
TEST_F(Store, ASavedSizeIsCutToTheWorkAreaOfTheMonitorTheWindowLandsOn) {
  // The largest signed and unsigned 32-bit values. In the first row the far corner lies at 100 +
  // 2147483647 = 2147483747, past what a signed 32-bit coordinate holds, so the limits must work
  // for sums of that size too.
  constexpr std::uint32_t big = 2147483647, biggest = 4294967295;
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::int32_t x, y;
    bool positions_known;
    shell::PhysicalSize restored;
  };
  // The first monitor's panels leave 1920 by 1040 of it; the second has none.
  const Case cases[] = {
      {"2147483647 on the first monitor", big, big, 100, 100, true, {1920, 1040}},
      {"100000 x 100000", 100000, 100000, 0, 0, true, {1920, 1040}},
      {"the largest a file may hold", biggest, biggest, 0, 0, true, {1920, 1040}},
      {"on the second monitor", 100000, 100000, 2000, 0, true, {1280, 1024}},
      {"only too high", 1000, 5000, 2000, 0, true, {1000, 1024}},
      {"off every monitor: where it is created (the first)",
       big,
       big,
       -50000,
       0,
       true,
       {1920, 1040}},
      {"no global positions: the first monitor", big, big, 2000, 0, false, {1920, 1040}},
      {"a size that fits is kept", 1200, 900, 2000, 0, true, {1200, 900}},
  };
  for (const auto& c : cases) {
    shell = std::move(*HeadlessShell::create());
    shell->positions_known = c.positions_known;
    shell->monitor_model() = {
        shell::Monitor{{0, 0}, {1920, 1080}, 1.0, shell::PhysicalSize{1920, 1040}},
        shell::Monitor{{1920, 0}, {1280, 1024}, 1.0, std::nullopt}};
    start(WindowStates{{"main", state(c.width, c.height, c.x, c.y)}});
    create();
    EXPECT_EQ(shell->window("main")->inner_size, c.restored) << c.name;
    // The next exit writes the size the window really has.
    store->on_exit(*shell);
    auto written = parse_window_states(read_text(file()));
    // ASSERT and not EXPECT, because the lines below read through the result and must not run when
    // parsing failed.
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(written->at("main").width, c.restored.width) << c.name;
    EXPECT_EQ(written->at("main").height, c.restored.height) << c.name;
  }
}

TEST_F(Store, ARestoredWindowLiesWhollyInTheWorkAreaAtItsRealSize) {
  // A 2560 by 1600 monitor whose top panel leaves 2560 by 1568 below it; the window was saved
  // at scale 1 as 880 by 600 at (1601, 920), and its minimum is 880 by 600 points.
  struct Case {
    const char* name;
    double scale;
    shell::PhysicalSize chrome;  // menu bar and frame around the inner size
    std::int32_t x, y;
    shell::PhysicalPosition placed;
  };
  // The work area runs from y = 32 to 1600. At scale 2 the window is 1760 by 1200, so x becomes
  // 2560 - 1760 = 800 and y becomes 1600 - 1200 = 400. A frame of 20 by 120 takes off that much
  // more, giving 780 and 280. At scale 1 the framed window ends at 2491 and 1580, which fits. In
  // the last row -300 rises to 0 and 10 to 32.
  const Case cases[] = {
      {"scale 1: it fits where it was", 1.0, {0, 0}, 1601, 920, {1601, 920}},
      {"scale 1 with a frame", 1.0, {10, 60}, 1601, 920, {1601, 920}},
      {"scale 2: the minimum makes it 1760 by 1200", 2.0, {0, 0}, 1601, 920, {800, 400}},
      {"scale 2 with a frame", 2.0, {20, 120}, 1601, 920, {780, 280}},
      {"partly left of the monitor and under the panel", 1.0, {0, 0}, -300, 10, {0, 32}},
  };
  for (const auto& c : cases) {
    shell = std::move(*HeadlessShell::create());
    shell->scale = c.scale;
    shell->chrome = c.chrome;
    shell->monitor_model() = {shell::Monitor{{0, 0},
                                             {2560, 1600},
                                             c.scale,
                                             shell::PhysicalSize{2560, 1568},
                                             shell::PhysicalPosition{0, 32}}};
    start(WindowStates{{"main", state(880, 600, c.x, c.y)}});
    create();
    EXPECT_EQ(shell->window("main")->position, c.placed) << c.name;
    const auto size = shell->window("main")->inner_size;
    // The frame shifts the position but never the inner size, which follows from the minimum in
    // points times the scale.
    EXPECT_EQ(size, (shell::PhysicalSize{static_cast<std::uint32_t>(880 * c.scale),
                                         static_cast<std::uint32_t>(600 * c.scale)}))
        << c.name;
  }
}

TEST_F(Store, AWindowLargerThanTheWorkAreaStartsAtItsCorner) {
  shell->scale = 2.0;
  shell->monitor_model() = {
      shell::Monitor{{0, 0},
                     {1920, 1080},
                     2.0,
                     shell::PhysicalSize{1920, 1040},
                     shell::PhysicalPosition{0, 40}},
      shell::Monitor{{1920, 0}, {1920, 1080}, 2.0, std::nullopt, std::nullopt}};
  // 3000,900 is on the second monitor, which ends at 3840. The width fits after a shift to 3840 -
  // 1760 = 2080; the height of 1200 exceeds 1080, so y falls back to the top edge. On the first
  // monitor that edge would be 40, so the expected 0 also tells which monitor was used.
  start(WindowStates{{"main", state(880, 600, 3000, 900)}});
  create();
  // 1760 by 1200: too high for either monitor; on the second, whose corner it takes.
  EXPECT_EQ(shell->window("main")->position, (shell::PhysicalPosition{1920 + 160, 0}));
}

TEST_F(Store, TheFrameTheWindowGetsIsAllowedForAtItsFirstResizeOnly) {
  shell->monitor_model() = {shell::Monitor{{0, 0}, {2560, 1600}, 1.0, std::nullopt}};
  start(WindowStates{{"main", state(880, 600, 1601, 1000)}});
  create();
  // Without a frame the window ends exactly at 1000 + 600 = 1600, the monitor's bottom edge, so
  // the shift checked next comes from the title bar alone: 1600 - 640 = 960.
  ASSERT_EQ(shell->window("main")->position, (shell::PhysicalPosition{1601, 1000}));
  // Shown, the window manager adds a title bar of 40: the bottom would be cut.
  shell->chrome = {0, 40};
  shell->inject_resize("main", {880, 600});
  EXPECT_EQ(shell->window("main")->position, (shell::PhysicalPosition{1601, 960}));
  // The user's own moves later are theirs, even partly off the monitor.
  shell->inject_move("main", {2000, 1200});
  // This window would end at 2900 on a monitor 2560 wide, and it still stays: the allowance was
  // used up by the first resize.
  shell->inject_resize("main", {900, 600});
  EXPECT_EQ(shell->window("main")->position, (shell::PhysicalPosition{2000, 1200}));
}

TEST_F(Store, AMaximisedOrFullScreenWindowIsLeftToTheWindowManager) {
  for (const bool maximized : {true, false}) {
    shell = std::move(*HeadlessShell::create());
    shell->scale = 2.0;
    shell->monitor_model() = {shell::Monitor{{0, 0}, {2560, 1600}, 2.0, std::nullopt}};
    // As a normal window at scale 2 this would be 1760 by 1200 and be shifted to 800,400. Staying
    // at 1601,920 shows that the fitting is skipped.
    SavedWindowState saved = state(880, 600, 1601, 920);
    saved.maximized = maximized;
    saved.fullscreen = !maximized;
    // A maximised window is restored to its previous position and a full-screen one to x and y.
    // Both pairs are equal here, so one expectation serves both rounds.
    saved.prev_x = 1601;
    saved.prev_y = 920;
    start(WindowStates{{"main", saved}});
    create();
    EXPECT_EQ(shell->window("main")->position, (shell::PhysicalPosition{1601, 920}))
        << (maximized ? "maximised" : "full screen");
  }
}

// Failures the user is not told about leave one line on stderr naming the file and why; a
// missing file is the first launch and leaves none.
TEST_F(Store, AFileThatCannotBeReadOrWrittenLeavesOneLineOnStderr) {
  class NoSpace : public StateFileOps {
   public:
    ssize_t write(int, const void*, std::size_t) override { return errno = ENOSPC, -1; }
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool no_space;
    std::vector<std::string> expected;  // what the line holds; empty: no line
  };
  // The first expected part must begin the line and the others may stand anywhere in it. In the
  // full-disk row no file exists, so load() stays silent and the one line comes from the exit; it
  // names the temporary file, since that is what gets written.
  const Case cases[] = {
      {"missing", [] {}, false, {}},
      {"unreadable (a directory)",
       [this] { std::filesystem::create_directory(file()); },
       false,
       {"vantro: window state not restored: ", file()}},
      {"malformed",
       [this] { write_text(file(), "{\"main\": {\"width\": -1}}"); },
       false,
       {"vantro: window state not restored: ignoring ", file()}},
      {"the disk is full",
       [] {},
       true,
       {"vantro: window state not saved: ", file() + ".tmp", "No space left"}},
  };
  for (const auto& c : cases) {
    // Removes a directory as well as a file, as the second case leaves a directory under the
    // file's name.
    std::filesystem::remove_all(file());
    c.prepare();
    NoSpace no_space;
    WindowStateStoreOptions options;
    options.config_dir = [this]() -> Result<std::string> { return dir.path().string(); };
    if (c.no_space) options.os = &no_space;
    // A local store that hides the fixture's member, which stays empty in this test. Each case
    // thus loads from scratch with its own options.
    WindowStateStore store(std::move(options));
    ::testing::internal::CaptureStderr();
    store.load();
    if (c.no_space) store.on_exit(*shell);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Leaves the loop body early, because front() below must not be called on an empty vector.
    if (c.expected.empty()) {
      EXPECT_EQ(err, "") << c.name;
      continue;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_TRUE(err.starts_with(c.expected.front())) << c.name << ": " << err;
    for (const auto& part : c.expected) {
      EXPECT_NE(err.find(part), std::string::npos) << c.name << ": " << err;
    }
  }
}

TEST_F(Store, ABadFileIsIgnoredWholeAndOverwrittenAtExit) {
  // The file parses to nothing usable, so the window takes the same path as on a first launch: no
  // restoring steps, just show and focus, and its created size and place are what exit writes.
  write_text(file(), "{\"main\": {\"width\": -1}}");
  start();
  create();
  EXPECT_EQ(window_effects(), (std::vector<std::string>{"show main", "focus main"}));
  store->on_exit(*shell);
  EXPECT_EQ(read_text(file()), format_window_states({{"main", state(1280, 860, 0, 0)}}));
}

TEST_F(Store, NoConfigurationDirectoryMeansAnEmptyCacheAndNoFile) {
  WindowStateStoreOptions options;
  // The directory comes from a callback that can fail. load() then leaves the cache empty, and
  // on_exit() has to return normally without a path.
  options.config_dir = []() -> Result<std::string> {
    return fail(ErrorKind::not_found, "no home");
  };
  WindowStateStore homeless(std::move(options));
  homeless.load();
  EXPECT_TRUE(homeless.snapshot().empty());
  homeless.on_exit(*shell);  // nothing to write to, nothing reported
}

// Checked against the product's real settings, for the service's page and for a local page, so
// that a permission added there for one of these commands fails here.
TEST(WindowStateCommands, NoPageMayCallTheStoresCommands) {
  const auto config = *app::AppConfig::create(app::product_settings());
  const auto service_page =
      app::PageContext::remote(*url::Url::parse("https://app.pelmora.com/portfolio"));
  for (const char* command :
       {"plugin:window-state|save_window_state", "plugin:window-state|restore_state",
        "plugin:window-state|filename"}) {
    EXPECT_FALSE(config.permissions.allows(command, "main", "main", service_page)) << command;
    EXPECT_FALSE(config.permissions.allows(command, "main", "main", app::PageContext::local_page()))
        << command;
  }
  // The counter-check: the same page is allowed another command, so the refusals above do not come
  // from a configuration that refuses everything.
  EXPECT_TRUE(config.permissions.allows("set_tray_title", "main", "main", service_page));
}

}  // namespace
}  // namespace vantro::platform
