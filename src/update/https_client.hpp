#pragma once
// GET over HTTPS with libcurl: certificate and host-name checks always on, the system's CA
// store, plus an extra CA for the demo build and the tests. Blocking; run on a worker thread.
//
// Every request ends on its own: a connect time-out, a low-speed rule (a peer that sends almost
// nothing for a while is a stalled peer) and an overall limit scaled to the expected size.
// Redirects are followed here, not by curl, so each hop is checked (https only, at most 10, no
// loop) and asks the proxy resolver afresh: the desktop's settings can send one host through a
// proxy and another direct.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "update/proxy_resolver.hpp"

namespace vantro::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named name (ASCII case-insensitive), if any.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

struct TransferLimits {
  std::chrono::milliseconds connect{15'000};  // name, TCP and TLS, per hop
  // Less than low_speed_bytes per second over low_speed_window ends the transfer as stalled.
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::milliseconds low_speed_window{30'000};
  // The overall limit of one request: base plus the expected size at floor_rate bytes per
  // second. The expected size is the answer's Content-Length, else the caller's guess.
  std::chrono::milliseconds overall_base{60'000};
  std::uint64_t floor_rate = 4 * 1024;
};

struct HttpsOptions {
  std::string user_agent;    // name/version
  std::string extra_ca_pem;  // added to the system store, never replacing it; empty: none
  TransferLimits limits;
  // Asked for every URL, redirects included. Null: every request goes direct (the environment's
  // proxy variables are never read behind the resolver's back).
  ProxyResolver* proxies = nullptr;
};

struct HttpsResponse {
  long status = 0;
  std::string body;           // read only for 2xx answers, and only without a sink
  bool body_complete = true;  // false when the stream broke after the status arrived
  bool sink_failed = false;   // the sink refused a chunk (the transfer was stopped)
  std::string broken_because;  // why the body broke off ("stalled", "time-out", ...)
  Headers headers;             // the final answer's header fields
  std::string url;             // the URL that gave the final answer (after redirects)
};

// Takes the body of a 2xx answer chunk by chunk as it arrives; false stops the transfer.
using BodySink = std::function<bool(std::string_view chunk)>;

struct HttpsRequest {
  Headers headers;
  // What the caller expects at most when the answer gives no Content-Length; scales the
  // overall limit.
  std::uint64_t expected_size = 64 * 1024;
};

class HttpsClient {
 public:
  [[nodiscard]] static Result<HttpsClient> create(HttpsOptions options);
  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

  // A failure means no status line arrived (no connection, TLS refused, a connect time-out, a
  // redirect refused); its message names the reason and the URL without its query. A status
  // with a broken body comes back as a response with body_complete false.
  [[nodiscard]] Result<HttpsResponse> get(const std::string& url, const HttpsRequest& request);
  // The same, handing the body of a 2xx answer to sink instead of keeping it.
  [[nodiscard]] Result<HttpsResponse> get(const std::string& url, const HttpsRequest& request,
                                          const BodySink& sink);

 private:
  struct State;
  explicit HttpsClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A URL for a log line: origin and path, the query and fragment left out (they can carry keys).
std::string url_for_log(std::string_view url);

}  // namespace vantro::update
