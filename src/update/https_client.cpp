#include "update/https_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <set>

#include "url/url.hpp"

namespace vantro::update {
namespace {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

std::vector<X509Ptr> parse_pem_certificates(const std::string& pem) {
  std::vector<X509Ptr> certs;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return certs;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(x);
  BIO_free(bio);
  ERR_clear_error();
  return certs;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No clean-up at exit: a quit can come while a run's thread is still inside a transfer, and
    // OpenSSL's exit handler would free what that thread is using. The process's end frees it.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

using SteadyClock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  HttpsResponse* response = nullptr;
  const BodySink* sink = nullptr;
  const TransferLimits* limits = nullptr;
  std::uint64_t expected_size = 0;
  bool sized = false;
  // The time limits, kept here rather than in curl so the reason is known when one ends it.
  SteadyClock::time_point started = SteadyClock::now();
  SteadyClock::time_point mark_time = started;
  std::uint64_t mark_bytes = 0;
  std::string stopped_because;
};

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Keeps only the body of 2xx answers: handed to the sink, or held in memory, reserved once from
// Content-Length so the buffer is not copied as it grows.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_2xx(status)) return n;
  if (t->sink) {
    if ((*t->sink)(std::string_view(data, n))) return n;
    t->response->sink_failed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->sized) {
    t->sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length < (curl_off_t{1} << 32))
      t->response->body.reserve(static_cast<size_t>(length));
  }
  t->response->body.append(data, n);
  return n;
}

// Header lines of every answer on the way; a status line starts a new answer, so what is left
// at the end belongs to the final one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// Called about once a second even while nothing arrives: the low-speed rule and the overall
// limit. The connect time-out is curl's own.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = SteadyClock::now();
  const TransferLimits& l = *t->limits;
  const std::uint64_t received = dlnow > 0 ? static_cast<std::uint64_t>(dlnow) : 0;
  const std::uint64_t window_bytes =
      l.low_speed_bytes * static_cast<std::uint64_t>(l.low_speed_window.count()) / 1000;
  if (received - t->mark_bytes >= window_bytes || received < t->mark_bytes) {
    t->mark_time = now;
    t->mark_bytes = received;
  } else if (now - t->mark_time >= l.low_speed_window) {
    t->stopped_because = "stalled (under " + std::to_string(l.low_speed_bytes) + " bytes/s for " +
                         std::to_string(l.low_speed_window.count() / 1000) + " s)";
    return 1;
  }
  const std::uint64_t expected =
      dltotal > 0 ? static_cast<std::uint64_t>(dltotal) : t->expected_size;
  const auto limit =
      l.overall_base + std::chrono::milliseconds(expected * 1000 / std::max<std::uint64_t>(l.floor_rate, 1));
  if (now - t->started >= limit) {
    t->stopped_because = "time-out (no answer in full within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                         " s)";
    return 1;
  }
  return 0;
}

// GIO's proxy URLs in curl's terms; nullopt for a kind curl cannot use.
std::optional<std::string> curl_proxy(const std::string& proxy) {
  if (proxy == "direct://") return std::string();
  const auto sep = proxy.find("://");
  if (sep == std::string::npos) return std::nullopt;
  const std::string scheme = proxy.substr(0, sep);
  const std::string rest = proxy.substr(sep);
  // GIO's socks means version 5 with names resolved by the proxy.
  if (scheme == "socks" || scheme == "socks5") return "socks5h" + rest;
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a")
    return proxy;
  return std::nullopt;
}

// Failures after which the next proxy of the list is worth a try.
bool proxy_unreachable(CURLcode rc) {
  return rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT ||
         rc == CURLE_PROXY;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct HttpsClient::State {
  HttpsOptions options;
  std::vector<X509Ptr> extra_certs;
  CURL* curl = nullptr;
  ~State() {
    if (curl) curl_easy_cleanup(curl);
  }

  static CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<State*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const auto& cert : self->extra_certs) X509_STORE_add_cert(store, cert.get());
    ERR_clear_error();  // a certificate already in the store is not an error here
    return CURLE_OK;
  }
};

HttpsClient::HttpsClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Result<HttpsClient> HttpsClient::create(HttpsOptions options) {
  global_init();
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  if (!state->options.extra_ca_pem.empty()) {
    state->extra_certs = parse_pem_certificates(state->options.extra_ca_pem);
    if (state->extra_certs.empty()) return fail(ErrorKind::invalid_argument, "extra CA is not PEM");
  }
  state->curl = curl_easy_init();
  if (!state->curl) return fail(ErrorKind::network, "HTTPS client could not be built");
  CURL* c = state->curl;
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(state->options.limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  // The proxy's own "200 Connection established" is no answer of the server's.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The resolver's answer alone decides; curl never reads no_proxy from the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  // Fewer, larger chunks for a download streaming to a file.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_USERAGENT, state->options.user_agent.c_str());
  // The system's store, looked up by hash in its certificate directory rather than parsed whole
  // from the bundle file, which costs tens of milliseconds at every run; the same certificates
  // either way. Without such a directory curl's own default stays.
  char* ca_dir = nullptr;
  struct ::stat st;
  if (curl_easy_getinfo(c, CURLINFO_CAPATH, &ca_dir) == CURLE_OK && ca_dir != nullptr &&
      ::stat(ca_dir, &st) == 0 && S_ISDIR(st.st_mode))
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  if (!state->extra_certs.empty()) {
    // The extra CA joins the store curl loaded from the system; a shared cached store would
    // leak it into other clients, so caching is off.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &State::add_extra_ca) != CURLE_OK)
      return fail(ErrorKind::unsupported, "TLS back end cannot take an extra CA");
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, state.get());
  }
  return HttpsClient(std::move(state));
}

Result<HttpsResponse> HttpsClient::get(const std::string& url, const HttpsRequest& request) {
  return get(url, request, BodySink{});
}

Result<HttpsResponse> HttpsClient::get(const std::string& first_url, const HttpsRequest& request,
                                       const BodySink& sink) {
  constexpr int kMaxRedirects = 10;
  CURL* c = state_->curl;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  struct ListFree {
    curl_slist* l;
    ~ListFree() { curl_slist_free_all(l); }
  } free_list{list};

  std::string url = first_url;
  std::set<std::string> visited;
  for (int hop = 0;; ++hop) {
    visited.insert(url);
    std::vector<std::string> ways{"direct://"};
    if (state_->options.proxies) {
      auto proxies = state_->options.proxies->proxies_for(url);
      if (!proxies)
        return fail(ErrorKind::network, proxies.error().message + " for " + url_for_log(url));
      if (!proxies->empty()) ways = std::move(*proxies);
    }
    HttpsResponse response;
    CURLcode rc = CURLE_COULDNT_CONNECT;
    Transfer transfer;
    bool tried = false;
    for (const auto& way : ways) {
      auto proxy = curl_proxy(way);
      if (!proxy) continue;
      tried = true;
      response = HttpsResponse{};
      transfer = Transfer{c, &response, sink ? &sink : nullptr, &state_->options.limits,
                          request.expected_size};
      curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
      rc = curl_easy_perform(c);
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
      if (rc == CURLE_OK || response.status != 0 || !proxy_unreachable(rc) || proxy->empty()) break;
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    if (!tried) return fail(ErrorKind::network, "no usable proxy for " + url_for_log(url));
    response.url = url;
    if (rc != CURLE_OK) {
      std::string why = !transfer.stopped_because.empty() ? transfer.stopped_because
                        : rc == CURLE_OPERATION_TIMEDOUT ? "connect time-out"
                                                         : curl_easy_strerror(rc);
      if (response.status == 0)
        return fail(ErrorKind::network, "request failed (" + why + "): " + url_for_log(url));
      response.body_complete = false;
      response.broken_because = std::move(why);
      return response;
    }
    if (!is_redirect(response.status)) return response;

    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!location || !*location) return response;  // a 3xx without a place to go: its status
    const std::string next(location);
    auto parsed = url::Url::parse(next);
    if (!parsed) return fail(ErrorKind::network, "redirect to no URL from " + url_for_log(url));
    if (parsed->scheme() != "https")
      return fail(ErrorKind::network,
                  "redirect to " + std::string(parsed->scheme()) + " refused: " + url_for_log(next));
    if (visited.count(parsed->href()))
      return fail(ErrorKind::network, "redirect loop at " + url_for_log(next));
    if (hop + 1 > kMaxRedirects)
      return fail(ErrorKind::network, "more than 10 redirects, last to " + url_for_log(next));
    url = parsed->href();
  }
}

std::string url_for_log(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return "(no URL)";
  return parsed->origin() + parsed->pathname();
}

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

}  // namespace vantro::update
