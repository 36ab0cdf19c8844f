/*
 * Two table-driven tests pin down which stock WebKit context menu actions survive filtering and
 * which separators remain around them. The first feeds single actions to context_action_allowed;
 * the second hands whole menus to context_entries_to_keep and compares a list of flags, one per
 * entry in menu order. The second builds on the verdicts of the first, since a separator's fate
 * depends on which of its neighbours are kept.
 */
#include "shell/gtk/context_menu_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantro::shell {
namespace {

// One action with its expected verdict; name is only the label of a failure, so it need not match
// the text the menu displays.
struct ActionCase {
  const char* name;
  WebKitContextMenuAction action;
  bool allowed;
};

TEST(ContextMenuFilter, KeepsEditingAndHistoryAndDropsWhatOpensOrDownloads) {
  // The last row goes one past PASTE_AS_PLAIN_TEXT to get a value that no other row names, and
  // expects false: the filter has to work as a list of permitted actions, so that an unknown value
  // is dropped rather than let through.
  const ActionCase cases[] = {
      {"Copy", WEBKIT_CONTEXT_MENU_ACTION_COPY, true},
      {"Cut", WEBKIT_CONTEXT_MENU_ACTION_CUT, true},
      {"Paste", WEBKIT_CONTEXT_MENU_ACTION_PASTE, true},
      {"Paste as plain text", WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, true},
      {"Select All", WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, true},
      {"Reload", WEBKIT_CONTEXT_MENU_ACTION_RELOAD, true},
      {"Back", WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, true},
      {"Forward", WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, true},
      {"Copy Link Address", WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, true},
      {"Copy Image", WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, true},
      {"Open Link", WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, false},
      {"Open Link in New Window", WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, false},
      {"Download Linked File", WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, false},
      {"Open Image in New Window", WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, false},
      {"Download Image", WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, false},
      {"Open Frame in New Window", WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, false},
      {"Open Video in New Window", WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, false},
      {"Open Audio in New Window", WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, false},
      {"Download Video", WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, false},
      {"Download Audio", WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, false},
      {"Enter Video Full Screen", WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, false},
      {"Inspect Element", WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false},
      {"an application item", WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, false},
      {"an engine action without a stock action", WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, false},
      {"an action added by a later engine",
       static_cast<WebKitContextMenuAction>(WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT + 1),
       false},
  };
  for (const ActionCase& c : cases) {
    EXPECT_EQ(context_action_allowed(c.action), c.allowed) << c.name;
  }
}

TEST(ContextMenuFilter, SeparatorsStayOnlyBetweenKeptGroups) {
  // A separator carries NO_ACTION, which on its own is refused, so the second field has to be what
  // sets it apart from a dropped item.
  constexpr ContextMenuEntry sep{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, true};
  auto item = [](WebKitContextMenuAction a) { return ContextMenuEntry{a, false}; };
  struct Case {
    const char* name;
    std::vector<ContextMenuEntry> entries;
    std::vector<bool> keep;
  };
  // In the second row Back is kept, so the separator after it stays. The next two follow no newly
  // kept item and go, and the last one has nothing after it. In the link row the only separator
  // goes because Inspect Element, the one item behind it, is dropped.
  const Case cases[] = {
      {"the link menu: the opening and downloading group goes with its separator",
       {item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK),
        item(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW),
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK),
        item(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)},
       {false, false, false, true, false, false}},
      {"two separators in a row collapse; none at either end",
       {sep, item(WEBKIT_CONTEXT_MENU_ACTION_GO_BACK), sep, sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_RELOAD), sep},
       {false, true, true, false, false, false, true, false}},
      {"nothing allowed leaves nothing", {item(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM), sep,
        item(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)}, {false, false, false}},
      {"an empty menu", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context_entries_to_keep(c.entries), c.keep) << c.name;
  }
}

}  // namespace
}  // namespace vantro::shell
