#include "shell/gtk/context_menu_filter.hpp"

#include <cstddef>

namespace vantro::shell {

bool context_action_allowed(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
      return true;
    default:
      // Among them: "Open Link" (it opens a new window for a link aimed at one), every "Open
      // ... in New Window" and "Download ...", video full screen, "Inspect Element", the
      // application's own (custom) items, and the engine's actions without a stock action of
      // their own, which it reports as no action.
      return false;
  }
}

std::vector<bool> context_entries_to_keep(std::span<const ContextMenuEntry> entries) {
  std::vector<bool> keep(entries.size(), false);
  bool kept_item = false;                     // an item stays before this point
  std::ptrdiff_t pending_separator = -1;      // a separator waiting for an item after it
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ContextMenuEntry& entry = entries[i];
    if (entry.separator) {
      if (kept_item && pending_separator < 0) pending_separator = static_cast<std::ptrdiff_t>(i);
      continue;
    }
    if (!context_action_allowed(entry.action)) continue;
    if (pending_separator >= 0) keep[static_cast<std::size_t>(pending_separator)] = true;
    pending_separator = -1;
    keep[i] = true;
    kept_item = true;
  }
  return keep;
}

void filter_context_menu(WebKitContextMenu* menu) {
  // Submenus first, so an item whose submenu empties is judged as gone.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuEntry> entries;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    ContextMenuEntry entry{webkit_context_menu_item_get_stock_action(item),
                           webkit_context_menu_item_is_separator(item) != FALSE};
    if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) {
      filter_context_menu(sub);
      if (webkit_context_menu_get_n_items(sub) == 0) entry.action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
    }
    items.push_back(item);
    entries.push_back(entry);
  }
  std::vector<bool> keep = context_entries_to_keep(entries);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
  }
}

namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  filter_context_menu(menu);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void filter_context_menus_of(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace vantro::shell
