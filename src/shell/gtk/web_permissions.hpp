#pragma once
// Powers a page can ask the engine for, none of which the service needs: every permission
// request is denied (geolocation, notifications, camera, clipboard, pointer lock and any kind the
// engine adds later, so what is not known is denied too), and full screen asked for by a page
// is refused. Full screen chosen by the user through the window manager, or restored from the
// saved window state, goes through the window itself and is untouched.
#include <webkit2/webkit2.h>

namespace vantro::shell {

// Call once per web view, before it loads anything.
void refuse_page_powers(WebKitWebView* view);

}  // namespace vantro::shell
