#pragma once
// The web view's context menu keeps what copies, pastes, edits text, reloads and goes back or
// forward. Everything that opens a new window or downloads (links, images, frames, media), the
// inspector, and every action this build does not know are taken out: items are judged by
// their stock action, and an unknown action is refused, never guessed safe.
#include <webkit2/webkit2.h>

#include <span>
#include <vector>

namespace vantro::shell {

struct ContextMenuEntry {
  WebKitContextMenuAction action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  bool separator = false;
};

bool context_action_allowed(WebKitContextMenuAction action);

// Which entries stay, index for index: allowed actions, and a separator only where it still
// divides two groups that stay (none at either end, never two in a row).
std::vector<bool> context_entries_to_keep(std::span<const ContextMenuEntry> entries);

// Filters the menu in place, submenus included; a submenu left empty goes with its item.
void filter_context_menu(WebKitContextMenu* menu);

// Connects the filter to the view's "context-menu" signal; an empty menu is not shown.
void filter_context_menus_of(WebKitWebView* view);

}  // namespace vantro::shell
