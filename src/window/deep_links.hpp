#pragma once
// Custom-scheme URLs handed to the application, of which one form is acted on: the sign-in
// return pelmora://auth/callback, which brings the window forward on the service's own callback
// page with the sign-in result's query values carried across.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_handle.hpp"
#include "url/url.hpp"

namespace vantro::window {

// ServiceOrigin + "/auth/callback" with the pairs named "code", "next", "error" and
// "error_description" (in order, repetitions kept) when url is a sign-in return; nullopt for
// any other URL, or when the target does not parse.
std::optional<url::Url> map_sign_in_return(std::string_view service_origin, const url::Url& url);

// One delivery, URL by URL: each sign-in return shows the window and navigates it, so with
// several the window ends on the last. Everything else is skipped silently. UI thread.
void handle_opened_urls(const config::AppHandle& app, const std::vector<url::Url>& urls);

// Set-up step: registers the listener for later deliveries, then takes the URLs held since
// start-up once and handles them. A delivery holding a text that does not parse as a URL is
// dropped whole; a failed query is ignored. UI thread.
void connect_deep_links(const config::AppHandle& app);

// The arguments that are URLs of the scheme, in order, as written. On Linux the desktop starts
// the program with such URLs on its command line; callers pass the arguments after the program
// name.
std::vector<std::string> scheme_urls_in_arguments(const std::vector<std::string>& args,
                                                  std::string_view scheme);

}  // namespace vantro::window
