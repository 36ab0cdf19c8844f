#include "statements.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace demo {
namespace {

constexpr std::size_t kCutLength = 1 << 20;  // what the cut-off download announces
constexpr std::size_t kCutSent = 64 << 10;   // what it sends before closing the connection

std::string page(const std::string& title, const std::string& body, const SiteOptions& site) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                     "</title><style>body{font:15px/1.45 system-ui,sans-serif;margin:24px 28px}"
                     "a{display:inline-block;margin:6px 0}</style></head><body>" +
                     body;
  if (site.lab_script) html += "<script src=\"/lab.js\"></script>";
  html += "</body></html>";
  return html;
}

void html(httplib::Response& res, const std::string& body) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "text/html; charset=utf-8");
}

void attachment(httplib::Response& res, const std::string& name, const std::string& bytes) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_content(bytes, "text/csv");
}

// Reports to the service that framed or opened the page (pages of another origin too).
constexpr const char* kReport = R"JS(
function report(what) {
  var to = new URLSearchParams(location.search).get('report') || '';
  fetch(to + '/report?' + new URLSearchParams({kind: 'script', page: location.pathname, what: what}),
        {keepalive: true, mode: 'no-cors'});
}
)JS";

struct CutSignal {
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;
};

}  // namespace

std::string statement_csv() {
  return "date,description,amount\r\n"
         "2026-11-02,Salary,4200.00\r\n"
         "2026-11-05,Rent,-1450.00\r\n"
         "2026-11-18,Index fund,-600.00\r\n"
         "2026-11-30,Closing balance,482310.55\r\n";
}

void serve_statements(httplib::Server& server, const SiteOptions& site) {
  server.Get("/statements", [&site](const httplib::Request&, httplib::Response& res) {
    html(res, page("Statements",
                   "<h1>Statements</h1>"
                   "<p><a id=\"statement-csv\" href=\"/statements/2026-11.csv\">November 2026 "
                   "(CSV)</a></p>"
                   "<p><a id=\"statement-hidden\" href=\"/statements/hidden.csv\">Settings "
                   "export</a></p>"
                   "<p><a id=\"statement-cut\" href=\"/statements/interrupted.csv\">October 2026 "
                   "(CSV, large)</a></p>"
                   "<p><a href=\"/portfolio\">Back to the portfolio</a></p>",
                   site));
  });
  server.Get("/statements/2026-11.csv", [](const httplib::Request&, httplib::Response& res) {
    attachment(res, "2026-11.csv", statement_csv());
  });
  // A name that would hide the file and climb out of the folder.
  server.Get("/statements/hidden.csv", [](const httplib::Request&, httplib::Response& res) {
    attachment(res, "../.bashrc", "export PATH=/tmp/evil:$PATH\n");
  });
  // Announces a megabyte, sends the first 64 KiB and closes the connection once
  // /statements/cut-now is asked for (or after a minute), so a test cuts it off while the
  // program is writing it, not while it is still asking where to.
  auto cut = std::make_shared<CutSignal>();
  server.Get("/statements/cut-now", [cut](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(cut->mutex);
      cut->requested = true;
    }
    cut->changed.notify_all();
    res.status = 204;
  });
  server.Get("/statements/interrupted.csv", [cut](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"2026-10.csv\"");
    auto chunk = std::make_shared<std::string>(kCutSent, 'x');
    res.set_content_provider(kCutLength, "text/csv",
                             [chunk, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= kCutSent) {
                                 std::unique_lock lock(cut->mutex);
                                 cut->changed.wait_for(lock, std::chrono::minutes(1),
                                                       [&] { return cut->requested; });
                                 cut->requested = false;
                                 return false;  // cut off
                               }
                               return sink.write(chunk->data(), kCutSent - offset);
                             });
  });
  // A page whose script starts a download (?file=NAME of /statements/, the November CSV by
  // default) as soon as it loads, with no click.
  server.Get("/statements/auto", [&site](const httplib::Request&, httplib::Response& res) {
    html(res, page("Statement",
                   std::string("<h1>Your statement is on its way</h1><script>") + kReport +
                       "addEventListener('load', function () {"
                       " var file = new URLSearchParams(location.search).get('file');"
                       " location.href = '/statements/' + (file || '2026-11.csv');"
                       " report('went'); });"
                       "</script>",
                   site));
  });
  // A page framing another origin (?frame=ORIGIN) whose page starts a download.
  server.Get("/statements/framed", [&site](const httplib::Request& req, httplib::Response& res) {
    const std::string frame = req.get_param_value("frame");
    const std::string self = "https://" + req.get_header_value("Host");
    html(res, page("Partner offers",
                   "<h1>Partner offers</h1><iframe id=\"partner\" width=\"600\" height=\"200\" "
                   "src=\"" +
                       frame + "/statements/frame-download?report=" + self + "\"></iframe>",
                   site));
  });
  server.Get("/statements/frame-download",
             [&site](const httplib::Request&, httplib::Response& res) {
               html(res, page("Offer",
                              std::string("<p>An offer</p><script>") + kReport +
                                  "addEventListener('load', function () {"
                                  " location.href = '/statements/2026-11.csv'; report('went'); });"
                                  "</script>",
                              site));
             });
  // Scripts that try to reach outside hosts with no click: frames of an outside https host and
  // of plain http, added after load, and (?leave=1) a top-level navigation to an outside host.
  // With ?partner=ORIGIN the page also frames that origin's link to an outside host, filling
  // the frame, and reports where the frame is.
  server.Get("/outside-frames", [&site](const httplib::Request& req, httplib::Response& res) {
    const bool leave = req.get_param_value("leave") == "1";
    const std::string partner = req.get_param_value("partner");
    std::string body = "<h1>Offers</h1>";
    if (!partner.empty()) {
      const std::string self = "https://" + req.get_header_value("Host");
      body += "<iframe id=\"partner\" width=\"400\" height=\"150\" src=\"" + partner +
              "/partner-link?report=" + self + "\"></iframe>";
    }
    std::string script = std::string(kReport) +
                         "addEventListener('load', function () {"
                         " ['https://ads.example.net/banner', 'http://localhost:8443/portfolio']"
                         "  .forEach(function (src) {"
                         "   var f = document.createElement('iframe'); f.src = src;"
                         "   document.body.appendChild(f); });"
                         " report('framed');";
    if (leave)
      script +=
          " setTimeout(function () { location.href = 'https://www.example.org/scripted';"
          " report('left'); }, 200);";
    if (!partner.empty()) {
      script +=
          " var r = document.getElementById('partner').getBoundingClientRect();"
          " fetch('/report?' + new URLSearchParams({kind: 'partner-frame', x: r.left, y: r.top,"
          "  w: r.width, h: r.height, vh: innerHeight}), {keepalive: true});";
    }
    script += "});";
    html(res, page("Offers", body + "<script>" + script + "</script>", site));
  });
  // A partner's link to an outside host, filling its frame; it reports each click.
  server.Get("/partner-link", [](const httplib::Request&, httplib::Response& res) {
    html(res, std::string("<!doctype html><html><body style=\"margin:0\"><a id=\"offer\" "
                          "href=\"https://www.example.com/from-frame\" style=\"display:block;"
                          "height:100vh;background:#dde\">See the offer</a><script>") +
                  kReport +
                  "document.addEventListener('click', function () { report('clicked'); }, true);"
                  "</script></body></html>");
  });
}

}  // namespace demo
