#pragma once
// GET over HTTPS with libcurl: certificate and host-name checks always on, the system's CA
// store, plus an extra CA for the demo build and the tests. Blocking; run on a worker thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpsOptions {
  std::string user_agent;    // name/version
  std::string extra_ca_pem;  // added to the system store, never replacing it; empty: none
};

struct HttpsResponse {
  long status = 0;
  std::string body;           // read only for 2xx answers, and only without a sink
  bool body_complete = true;  // false when the stream broke after the status arrived
  bool sink_failed = false;   // the sink refused a chunk (the transfer was stopped)
};

// Takes the body of a 2xx answer chunk by chunk as it arrives; false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

class HttpsClient {
 public:
  static Result<HttpsClient> create(HttpsOptions options);
  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  // A failure means no status line arrived (no connection, TLS refused). A status with a broken
  // body comes back as a response with body_complete false.
  Result<HttpsResponse> get(const std::string& url, const Headers& headers);
  // The same, handing the body to sink instead of keeping it.
  Result<HttpsResponse> get(const std::string& url, const Headers& headers, const BodySink& sink);

 private:
  struct State;
  explicit HttpsClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vantro::update
