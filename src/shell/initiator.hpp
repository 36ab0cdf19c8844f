#pragma once
// What a shell can tell about who started a request, read the same way on every shell. The web
// engine of the GTK shell does not say which frame asked for a navigation or a download; the
// request's Referer, which the engine writes for the asking document, stands in for it.
#include <string>
#include <string_view>

namespace vantro::shell {

// The serialised origin of a URL text ("https://host:port"); "null" for an opaque origin or a
// text that does not parse.
std::string origin_of(std::string_view url_text);

// Whether a request with this Referer may come from the top-level page shown at top_url: its
// origin is the top-level page's. An empty referrer (the page's policy removed it, or the
// request goes from https to http) tells nothing and counts as the top level; a frame of the
// page's own origin cannot be told from it either.
bool referrer_is_top_level(std::string_view referrer, std::string_view top_url);

}  // namespace vantro::shell
