#pragma once
// The demo service's pages: a small personal-finance site whose links and scripts exercise
// everything the desktop program does with a page (new-window links, window.open, partner and
// outside hosts, mail and phone links, an embedded frame, sign-in).
#include <string>

namespace demo {

struct SiteOptions {
  // Every page ends with <script src="/lab.js">: a test's own script, served from a file.
  bool lab_script = false;
};

// The page for a service path ("/portfolio", "/alerts", ...), or empty for an unknown path.
// origin is the service's own origin as the request reached it ("https://localhost:8443").
std::string page_for(const std::string& path, const std::string& query, const std::string& origin,
                     const SiteOptions& site);
// Pages of another origin for the page bridge's probes (served by a second instance of the
// service on another port): one framed by /bridge-probes, one shown in the window on its own.
// Both report to report_origin's /report.
std::string bridge_frame(const std::string& report_origin, const SiteOptions& site);
std::string bridge_partner(const std::string& report_origin, const SiteOptions& site);
// A hostile page: at the service's origin it is granted, at another it is a partner-like page.
std::string bridge_hostile(const std::string& report_origin, const std::string& own_origin);
// The same-origin page shown inside the portfolio's embedded frame.
std::string embedded_widget(const SiteOptions& site);
std::string chart_svg();

}  // namespace demo
