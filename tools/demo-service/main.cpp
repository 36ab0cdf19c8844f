// vantro-demo-service: the stand-in for the web service, on loopback over HTTPS.
//
//   vantro-demo-service --cert server.pem --key server.key [--port 8443] [--log FILE]
//                       [--root DIR] [--lab-script FILE] [--no-content PATH]...
//
// Every answered request is logged, in order, one line each:
//   GET /portfolio?tab=1 200 dest=document referer=-
// --root DIR serves DIR's files under "/downloads/". --lab-script FILE adds
// <script src="/lab.js"> to every page and serves FILE there (tests put their checks in it).
// "/report?..." answers 204 to anything: a page's script reports results through its log line.
// --no-content PATH answers 204 No Content at PATH (an update feed with nothing new). Requests
// below "/downloads/" also log the client's User-Agent: ua=<value, spaces as %20>.
#include <httplib.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pages.hpp"
#include "statements.hpp"
#include "request_log.hpp"

namespace {

struct Options {
  int port = 8443;
  std::string cert, key, log, root, lab_script;
  std::vector<std::string> no_content;
};

bool parse_args(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string port;
    bool ok = true;
    if (arg == "--port") {
      ok = value(port);
      if (ok) options.port = std::stoi(port);
    } else if (arg == "--cert") {
      ok = value(options.cert);
    } else if (arg == "--key") {
      ok = value(options.key);
    } else if (arg == "--log") {
      ok = value(options.log);
    } else if (arg == "--root") {
      ok = value(options.root);
    } else if (arg == "--lab-script") {
      ok = value(options.lab_script);
    } else if (arg == "--no-content") {
      std::string path;
      ok = value(path);
      if (ok) options.no_content.push_back(path);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  return !options.cert.empty() && !options.key.empty();
}

std::string header_or_dash(const httplib::Request& req, const char* name) {
  std::string value = req.get_header_value(name);
  return value.empty() ? "-" : value;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Takes SIGTERM and SIGINT on a thread of its own and stops the server. The library's stop()
// does nothing until listening has begun, and a test may signal the moment the "listening" line
// is out, so the request is repeated until the server has returned.
class StopOnSignal {
 public:
  explicit StopOnSignal(httplib::Server& server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    // Blocked before the server starts its workers, which inherit the mask: only the waiter
    // below ever takes these signals.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    waiter_ = std::thread([this, &server] {
      int signal = 0;
      sigwait(&signals_, &signal);
      while (!server_returned_) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  ~StopOnSignal() {
    server_returned_ = true;
    // Wakes a waiter still in sigwait; one already stopping sees the flag.
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

 private:
  sigset_t signals_;
  std::atomic<bool> server_returned_ = false;
  std::thread waiter_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_args(argc, argv, options)) {
    std::cerr << "usage: vantro-demo-service --cert FILE --key FILE [--port N] [--log FILE] "
                 "[--root DIR] [--lab-script FILE]\n";
    return 2;
  }
  demo::RequestLog log;
  if (!log.open(options.log)) {
    std::cerr << "cannot open the log " << options.log << "\n";
    return 1;
  }
  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    std::cerr << "cannot load the certificate or key\n";
    return 1;
  }
  demo::SiteOptions site;
  site.lab_script = !options.lab_script.empty();

  server.set_logger([&log](const httplib::Request& req, const httplib::Response& res) {
    std::string line = req.method + " " + req.target + " " + std::to_string(res.status) +
                       " dest=" + header_or_dash(req, "Sec-Fetch-Dest") +
                       " referer=" + header_or_dash(req, "Referer");
    if (req.path.starts_with("/downloads/")) {
      std::string ua;
      for (char c : header_or_dash(req, "User-Agent"))
        ua += c == ' ' ? std::string("%20") : std::string(1, c);
      line += " ua=" + ua;
    }
    log.write(line);
  });

  auto page = [&site](const httplib::Request& req, httplib::Response& res) {
    std::string origin = "https://" + req.get_header_value("Host");
    std::string query;
    if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
    std::string html = demo::page_for(req.path, query, origin, site);
    if (html.empty()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // The strict probe page forbids requests to anything but its own origin, ipc: included.
    if (req.path == "/bridge-probes" && req.get_param_value("csp") == "1") {
      res.set_header("Content-Security-Policy", "connect-src 'self'");
    }
    res.set_content(html, "text/html; charset=utf-8");
  };
  for (const char* path : {"/", "/portfolio", "/alerts", "/accounts", "/import", "/support",
                           "/settings", "/auth/callback", "/desktop-return", "/bridge-probes"}) {
    server.Get(path, page);
  }
  for (const char* path : {"/bridge-frame", "/bridge-partner"}) {
    server.Get(path, [&site](const httplib::Request& req, httplib::Response& res) {
      const std::string to = req.get_param_value("report");
      res.set_header("Cache-Control", "no-store");
      res.set_content(req.path == "/bridge-frame" ? demo::bridge_frame(to, site)
                                                  : demo::bridge_partner(to, site),
                      "text/html; charset=utf-8");
    });
  }
  server.Get("/bridge-hostile", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(demo::bridge_hostile(req.get_param_value("report"),
                                         "https://" + req.get_header_value("Host")),
                    "text/html; charset=utf-8");
  });
  server.Get("/embed/widget", [&site](const httplib::Request&, httplib::Response& res) {
    res.set_content(demo::embedded_widget(site), "text/html; charset=utf-8");
  });
  demo::serve_statements(server, site);
  server.Get("/static/chart.svg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(demo::chart_svg(), "image/svg+xml");
  });
  server.Get("/favicon.ico",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  auto report = [](const httplib::Request&, httplib::Response& res) {
    // Pages of any origin report here, the local offline page included.
    res.set_header("Access-Control-Allow-Origin", "*");
    res.status = 204;
  };
  server.Get("/report", report);
  server.Post("/report", report);
  if (site.lab_script) {
    server.Get("/lab.js", [&options](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(read_file(options.lab_script), "text/javascript");
    });
  }
  // A file of the served directory at the same path is served instead (mount points come first).
  for (const auto& path : options.no_content) {
    server.Get(path, [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  }
  if (!options.root.empty() && !server.set_mount_point("/downloads", options.root)) {
    std::cerr << "cannot serve " << options.root << "\n";
    return 1;
  }

  StopOnSignal stop_on_signal(server);
  if (!server.bind_to_port("127.0.0.1", options.port)) {
    std::cerr << "cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  std::cout << "listening on https://localhost:" << options.port << std::endl;
  server.listen_after_bind();
  return 0;
}
