// The transfer on the networks users have: peers that stop answering, redirects that go wrong,
// and the way out the desktop's proxy settings choose for each URL.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "https_server.hpp"
#include "support.hpp"
#include "update/https_client.hpp"
#include "update/update_client.hpp"

namespace vantro::update {
namespace {

using namespace vantro::update::testing;
using namespace std::chrono_literals;

int listening_socket(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0)
    throw std::runtime_error("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A port that never answers a SYN, as a host whose packets are dropped: its accept queue is
// full and nobody accepts, so the kernel drops further SYNs.
class SilentPort {
 public:
  SilentPort() {
    listener_ = listening_socket(0, port_);
    for (int i = 0; i < 2; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);  // the fillers' handshakes complete on loopback
  }
  ~SilentPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// An HTTP proxy that tunnels CONNECT to loopback ports and records each request's first line and
// its Proxy-Authorization.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = listening_socket(16, port_);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    thread_.join();
    for (auto& t : tunnels_) t.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) tunnels_.emplace_back([this, client] { tunnel(client); });
    }
  }
  void tunnel(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(client);
      head.append(buf, static_cast<size_t>(n));
    }
    std::string record = head.substr(0, head.find("\r\n"));
    if (auto auth = head.find("Proxy-Authorization: "); auth != std::string::npos)
      record += " | " + head.substr(auth, head.find("\r\n", auth) - auth);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(record);
    }
    const auto colon = record.find(':');
    const int port = std::atoi(record.c_str() + colon + 1);
    int server = record.starts_with("CONNECT ") ? connect_to(port) : -1;
    if (server < 0) {
      const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      (void)!::send(client, refused, sizeof refused - 1, MSG_NOSIGNAL);
      return (void)::close(client);
    }
    const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds, 2, 50) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        closed = n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
      }
      if (closed) break;
    }
    ::close(server);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> tunnels_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// Answers from a table by URL prefix, as the desktop's settings would.
struct TableProxies final : ProxyResolver {
  std::map<std::string, std::vector<std::string>> by_prefix;
  std::vector<std::string> asked;
  Result<std::vector<std::string>> proxies_for(const std::string& url) override {
    asked.push_back(url);
    for (const auto& [prefix, answer] : by_prefix)
      if (url.starts_with(prefix)) {
        if (answer == std::vector<std::string>{"fail"})
          return fail(ErrorKind::network, "the proxy script did not load");
        return answer;
      }
    return std::vector<std::string>{"direct://"};
  }
};

class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    certs_ = make_certificates(dir_->path() / "tls");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { server_ = std::make_unique<HttpsServer>(certs_); }

  HttpsClient client(ProxyResolver* proxies = nullptr) {
    HttpsOptions options{"vantro-updater/1.0.2", certs_.ca_pem, fast_, proxies};
    return std::move(*HttpsClient::create(options));
  }
  std::string url(const std::string& path) const { return server_->origin() + path; }

  static ScratchDir* dir_;
  static TestCertificates certs_;
  // The same rules on a test's time scale.
  TransferLimits fast_{1000ms, 1024, 1500ms, 2000ms, 1 << 20};
  std::unique_ptr<HttpsServer> server_;
};

ScratchDir* TransferTest::dir_ = nullptr;
TestCertificates TransferTest::certs_;

// A peer that stops answering ends the request on its own, saying why; the body that came is
// never taken for the whole.
TEST_F(TransferTest, PeersThatStopAnsweringEndTheRequestWithTheReason) {
  const std::string body(64 * 1024, 'x');
  server_->answer("/stalls", {.status = 200, .body = body, .stall_after = 1000});
  server_->answer("/silent", {.status = 200, .body = body, .stall_after = 0});
  // 8 KiB/s is above the low-speed floor, and the whole would take 8 s: past the overall limit
  // (2 s plus the size at 1 MiB/s).
  server_->answer("/trickles",
                  {.status = 200, .body = body, .trickle_bytes = 2048, .trickle_every = 250ms});
  SilentPort no_syn;
  struct Case {
    std::string url;
    bool status_came;
    std::string why;
  } cases[] = {
      {url("/stalls"), true, "stalled (under 1024 bytes/s for 1 s)"},
      {url("/silent"), true, "stalled"},
      {url("/trickles"), true, "time-out"},
      {"https://localhost:" + std::to_string(no_syn.port()) + "/feed?key=secret", false,
       "request failed (connect time-out): https://localhost:" + std::to_string(no_syn.port()) +
           "/feed"},
  };
  auto http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto started = std::chrono::steady_clock::now();
    auto r = http.get(c.url, HttpsRequest{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "ended by the rules, not never";
    if (!c.status_came) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.why);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->body_complete);
    EXPECT_TRUE(r->broken_because.starts_with(c.why)) << r->broken_because;
  }
  // Control: the same body at full speed arrives whole.
  server_->answer("/fast", {.status = 200, .body = body});
  auto whole = http.get(url("/fast"), HttpsRequest{});
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body_complete);
  EXPECT_EQ(whole->body, body);
}

TEST_F(TransferTest, RedirectsAreFollowedOverHttpsOnlyAtMostTenWithoutLoops) {
  auto to = [&](const std::string& where) {
    return Answer{.status = 302, .body = "", .headers = {{"Location", where}}};
  };
  for (int i = 0; i < 11; ++i) server_->answer("/hop" + std::to_string(i), to("/hop" + std::to_string(i + 1)));
  server_->answer("/hop11", {200, "arrived"});
  server_->answer("/loop-a", to("/loop-b?x=1"));
  server_->answer("/loop-b", to("/loop-a"));
  server_->answer("/plain", to("http://localhost:1/feed?token=secret"));
  server_->answer("/nowhere", {302, "moved"});
  struct Case {
    std::string path;
    std::string failure;  // empty: the final answer's body
    std::string body = "";
  } cases[] = {
      {"/hop1", "", "arrived"},  // ten redirects
      {"/hop0", "more than 10 redirects, last to " + url("/hop11")},
      {"/loop-a", "redirect loop at " + url("/loop-a")},
      {"/plain", "redirect to http refused: http://localhost:1/feed"},
  };
  auto http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = http.get(url(c.path), HttpsRequest{});
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, c.body);
      EXPECT_EQ(r->url, url("/hop11"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.failure);
    }
  }
  // A redirect status with nowhere to go is that status.
  auto stays = http.get(url("/nowhere"), HttpsRequest{});
  ASSERT_TRUE(stays);
  EXPECT_EQ(stays->status, 302);
}

// Each URL, redirects included, goes the way the resolver names: through the proxy (with the
// credentials its URL carries), direct, or the next of the list when the first cannot be
// reached; the environment's proxy variables never add a way of their own.
TEST_F(TransferTest, EveryUrlGoesTheWayTheProxyResolverNames) {
  ConnectProxy proxy;
  SilentPort dead;
  const std::string via = "http://user:pa%40ss@127.0.0.1:" + std::to_string(proxy.port());
  TableProxies proxies;
  proxies.by_prefix[url("/proxied")] = {via};
  proxies.by_prefix[url("/fallback")] = {"http://127.0.0.1:1", "direct://"};
  proxies.by_prefix[url("/unknown-kind")] = {"ftp://127.0.0.1:1", via};
  proxies.by_prefix[url("/unusable")] = {"ftp://127.0.0.1:1"};
  proxies.by_prefix[url("/broken")] = {"fail"};
  server_->answer("/proxied", {.status = 302, .body = "", .headers = {{"Location", "/direct"}}});
  server_->answer("/direct", {200, "direct"});
  server_->answer("/fallback", {200, "fallback"});
  server_->answer("/unknown-kind", {200, "second"});
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(dead.port())).c_str(), 1);
  ::setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(dead.port())).c_str(), 1);
  auto http = client(&proxies);

  auto r = http.get(url("/proxied"), HttpsRequest{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(proxies.asked, (std::vector<std::string>{url("/proxied"), url("/direct")}));
  // user:pa@ss, in Base64.
  EXPECT_EQ(proxy.seen(), (std::vector<std::string>{"CONNECT localhost:" +
                                                    std::to_string(server_->port()) +
                                                    " HTTP/1.1 | Proxy-Authorization: Basic "
                                                    "dXNlcjpwYUBzcw=="}));

  auto fallback = http.get(url("/fallback"), HttpsRequest{});
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(fallback->body, "fallback");
  // A client of its own: the first one's tunnel would be reused.
  auto second = client(&proxies).get(url("/unknown-kind"), HttpsRequest{});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(proxy.seen().size(), 2u) << "the kind curl cannot use is passed over";

  auto unusable = http.get(url("/unusable"), HttpsRequest{});
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error().message, "no usable proxy for " + url("/unusable"));
  auto broken = http.get(url("/broken"), HttpsRequest{});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "the proxy script did not load for " + url("/broken"));

  // No resolver: direct, whatever the environment says.
  auto plain = client().get(url("/direct"), HttpsRequest{});
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->body, "direct");
}

}  // namespace
}  // namespace vantro::update
