#pragma once
// A loopback HTTPS server for the update tests, with a throwaway CA and a "localhost"
// certificate made by openssl when the fixture starts (never committed).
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

struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool cut_off = false;  // promise a longer body, then drop the connection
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
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace vantro::update::testing
