#include "update/https_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <limits>
#include <mutex>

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

struct Transfer {
  CURL* curl = nullptr;
  HttpsResponse* response = nullptr;
  const BodySink* sink = nullptr;
  bool sized = false;
};

// Keeps only the body of 2xx answers: handed to the sink, or held in memory, reserved once from
// Content-Length so the buffer is not copied as it grows.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return n;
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
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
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

Result<HttpsResponse> HttpsClient::get(const std::string& url, const Headers& headers) {
  return get(url, headers, BodySink{});
}

Result<HttpsResponse> HttpsClient::get(const std::string& url, const Headers& headers,
                                       const BodySink& sink) {
  CURL* c = state_->curl;
  HttpsResponse response;
  Transfer transfer{c, &response, sink ? &sink : nullptr, false};
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) {
    if (response.status == 0)
      return fail(ErrorKind::network, std::string("request failed: ") + curl_easy_strerror(rc));
    response.body_complete = false;
  }
  return response;
}

}  // namespace vantro::update
