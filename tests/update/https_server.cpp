/*
 * Runs an HTTPS server in its own thread and answers each path from a table that tests fill in,
 * with ways to stall, trickle or cut off a body. Certificates come first, since the constructor
 * loads them, binds a port and returns once the server is listening. Requests are handled on other
 * threads than the test's, so the answers, the recorded requests and the stop flag share one
 * mutex. Destruction raises that flag, which releases held answers before the thread is joined.
 */
#include "https_server.hpp"

#include <httplib.h>

#include <stdexcept>

namespace vantro::update::testing {

TestCertificates make_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  TestCertificates c{dir / "ca.pem", dir / "leaf.pem", dir / "leaf.key", {}};
  write_file(dir / "leaf.ext",
             "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n");
  const std::string d = quote(dir);
  const std::string cmd =
      "cd " + d +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ca.key -out ca.pem -days 2 -subj /CN=vantro-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout leaf.key -out leaf.csr -subj /CN=localhost"
      " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out leaf.pem -days 2 -extfile leaf.ext";
  // The braces make the redirection cover the whole chain, not just its last command.
  if (sh("{ " + cmd + "; } >/dev/null 2>&1") != 0) throw std::runtime_error("openssl failed");
  c.ca_pem = read_file(c.ca_file);
  return c;
}

HttpsServer::HttpsServer(const TestCertificates& certs)
    : server_(
          std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("TLS server could not start");
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard lock(mutex_);
      SeenRequest seen{req.path, {}};
      for (const auto& [k, v] : req.headers) seen.headers[k] = v;
      seen_.push_back(std::move(seen));
      auto it = answers_.find(req.path);
      // The request is already recorded, so tests also see those that end in 404.
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      // Copied so the lock is not held while sending, and a later answer() cannot change a reply
      // under way.
      a = it->second;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (!a.etag.empty()) {
      res.set_header("ETag", a.etag);
      if (req.get_header_value("If-None-Match") == a.etag) {
        res.status = 304;
        return;
      }
    }
    if (a.stall_after != std::string::npos || a.trickle_bytes > 0) {
      auto body = std::make_shared<std::string>(a.body);
      // The provider runs after this handler has returned, once per piece, so it owns its data
      // through the shared pointer and the copy of a.
      res.set_content_provider(
          body->size(), a.content_type,
          [this, body, a](size_t offset, size_t, httplib::DataSink& sink) {
            // With stall_after 4 and a 10-byte body, the first call sends 4 bytes and the next, at
            // offset 4, holds the connection until the server stops.
            if (offset >= a.stall_after) {
              waits_for(std::chrono::hours(1));
              return false;
            }
            std::size_t n = body->size() - offset;
            if (a.stall_after != std::string::npos) n = std::min(n, a.stall_after - offset);
            if (a.trickle_bytes > 0) {
              n = std::min(n, a.trickle_bytes);
              // The first piece goes at once: 10 bytes in pieces of 4 leave as 4, 4 and 2, with a
              // wait before the second and third.
              if (offset > 0 && !waits_for(a.trickle_every)) return false;
            }
            sink.write(body->data() + offset, n);
            return true;
          });
      return;
    }
    if (a.cut_off) {
      auto body = std::make_shared<std::string>(a.body);
      // A 4-byte body is announced as 8; the second call, at offset 4, returns false and ends the
      // connection short.
      res.set_content_provider(body->size() * 2, a.content_type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body->size()) return false;
                                 sink.write(body->data(), body->size());
                                 return true;
                               });
      return;
    }
    if (a.status != 204 && a.status != 304) res.set_content(a.body, a.content_type);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("bind failed");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop has started would be lost and the loop would never end.
  while (!server_->is_running()) std::this_thread::yield();
}

// True if the full time passed, false if the server is stopping, even when that began before the
// wait.
bool HttpsServer::waits_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !stopping_cv_.wait_for(lock, d, [&] { return stopping_; });
}

HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Must precede the join, or a stalled answer would keep its worker, and so the listening thread,
  // busy for up to an hour.
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::answer(const std::string& path, Answer a) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(a);
}

void HttpsServer::serve_directory(const std::string& prefix, const fs::path& dir) {
  if (!server_->set_mount_point(prefix, dir.string())) throw std::runtime_error("mount failed");
}

std::string HttpsServer::origin() const {
  return "https://localhost:" + std::to_string(port_);
}

std::vector<SeenRequest> HttpsServer::requests() {
  std::lock_guard lock(mutex_);
  return seen_;
}

}  // namespace vantro::update::testing
