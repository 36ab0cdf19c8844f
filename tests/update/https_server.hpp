#pragma once
// A loopback HTTPS server for the update tests, with a throwaway CA and a "localhost"
// certificate made by openssl when the fixture starts (never committed).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace vantro::update::testing {

struct TestCertificates {
  fs::path ca_file, cert_file, key_file;
  std::string ca_pem;
};
// Writes a CA and a leaf for DNS name "localhost" only (so 127.0.0.1 fails host-name checks).
TestCertificates make_certificates(const fs::path& dir);

// What a suite of tests against a test server shares, made once (the real openssl and minisign
// take a while): the server's certificates and a minisign key pair, in a folder of their own.
struct SuiteTrust {
  ScratchDir dir{"vantro-update-suite"};
  TestCertificates certs = make_certificates(dir / "tls");
  Keys keys = make_keys(dir / "keys");
};

struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool cut_off = false;  // promise a longer body, then drop the connection
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Answers 304 with no body to a request whose If-None-Match names this tag; sent as ETag.
  std::string etag = "";
  // Sends this many bytes of the body, then nothing more until the server stops.
  std::size_t stall_after = std::string::npos;
  // Sends the body in pieces of this size, one every trickle_every (zero: at once).
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_every{0};
};

class HttpsServer {
 public:
  explicit HttpsServer(const TestCertificates& certs);
  ~HttpsServer();

  void answer(const std::string& path, Answer a);
  // Serves the files of a directory below a path prefix ("/downloads").
  void serve_directory(const std::string& prefix, const fs::path& dir);
  std::string origin() const;  // https://localhost:PORT
  int port() const { return port_; }
  std::vector<SeenRequest> requests();

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  // Wakes answers that hold their connection (stalls, trickles) when the server stops.
  bool waits_for(std::chrono::milliseconds d);
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace vantro::update::testing
