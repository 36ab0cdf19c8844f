/*
 * Turns custom-scheme links into navigations of the main window. Texts delivered live and texts
 * held since start-up take the same path: the whole delivery is parsed, then each URL is mapped to
 * a page of the service, and unmapped ones are passed over. Filtering of command-line arguments
 * stands apart and only hands text back to its caller.
 */
#include "window/deep_links.hpp"

#include "url/form_urlencoded.hpp"
#include "window/main_window.hpp"

namespace vantro::window {
namespace {

bool is_pass_through(std::string_view name) {
  return name == "code" || name == "next" || name == "error" || name == "error_description";
}

// Parses every text of a delivery; one that does not parse makes the whole delivery unreadable.
std::optional<std::vector<url::Url>> parse_delivery(const std::vector<std::string>& texts) {
  std::vector<url::Url> urls;
  urls.reserve(texts.size());
  for (const auto& text : texts) {
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::nullopt;
    urls.push_back(std::move(*parsed));
  }
  return urls;
}

}  // namespace

std::optional<url::Url> map_sign_in_return(std::string_view service_origin, const url::Url& url) {
  // A non-special scheme keeps its host as written, so "AUTH" is not "auth".
  if (url.scheme() != "pelmora" || !url.has_host() || url.hostname() != "auth" ||
      url.pathname() != "/callback") {
    return std::nullopt;
  }
  auto target = url::Url::parse(std::string(service_origin) + "/auth/callback");
  if (!target) return std::nullopt;

  url::FormPairs kept;
  for (auto& pair : url::parse_form_urlencoded(url.query().value_or(""))) {
    // Names are compared after decoding and the kept pairs are encoded again, so
    // "?code=a&x=1&next=/b" ends as "?code=a&next=%2Fb".
    if (is_pass_through(pair.first)) kept.push_back(std::move(pair));
  }
  // No pairs kept: no query and no "?" (an empty serialisation clears the query).
  target->set_query_from_form(url::serialize_form_urlencoded(kept));
  return std::move(*target);
}

void handle_opened_urls(const config::AppHandle& app, const std::vector<url::Url>& urls) {
  for (const auto& url : urls) {
    auto target = map_sign_in_return(app.config().service_origin, url);
    if (!target) continue;
    show_main_window(app);
    shell::Shell& shell = app.shell();
    // show_main_window does not report whether the window exists, so it is checked here before
    // navigating.
    if (!shell.has_window(kMainWindow)) continue;
    (void)shell.navigate(kMainWindow, *target);
  }
}

void connect_deep_links(const config::AppHandle& app) {
  app.shell().set_open_urls_listener([app](std::vector<std::string> texts) {
    if (auto urls = parse_delivery(texts)) handle_opened_urls(app, *urls);
  });
  auto held = app.shell().take_held_open_urls();
  if (!held) return;
  if (auto urls = parse_delivery(*held)) handle_opened_urls(app, *urls);
}

std::vector<std::string> scheme_urls_in_arguments(const std::vector<std::string>& args,
                                                  std::string_view scheme) {
  std::vector<std::string> urls;
  for (const auto& arg : args) {
    auto parsed = url::Url::parse(arg);
    if (parsed && parsed->scheme() == scheme) urls.push_back(arg);
  }
  return urls;
}

}  // namespace vantro::window
