// URL parsing throughput on the service's and partners' URLs plus the WPT inputs, side by side
// with libcurl's URL API on the same corpus in the same run (URLs/s is items_per_second).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

// Times two URL parsers over two inputs: the fixed table here, and that table extended with
// web-platform test inputs read from disk. The longer list is built once, on first use, and shared
// by both parsers' benchmarks, so their rates stay comparable. Each benchmark walks its whole
// input once per iteration and reports URLs rather than passes as its items. Results are kept
// alive but not checked, so a refused URL counts like an accepted one.
const char* const kServiceUrls[] = {
    "https://app.pelmora.com/portfolio",
    "https://app.pelmora.com/portfolio?tab=holdings&range=1y#top",
    "https://app.pelmora.com/alerts?status=open&sort=-created_at&page=2",
    "https://app.pelmora.com/accounts/acc_8f3k2j9d/transactions?from=2024-01-01&to=2024-12-31",
    "https://app.pelmora.com/import?source=csv&step=mapping",
    "https://app.pelmora.com/settings#notifications",
    "https://app.pelmora.com/auth/callback?code=4f9a1c2e-77b3-4d1a-9c0e-5b6d7e8f9a0b&state=xyz",
    "https://app.pelmora.com/desktop-return?next=%2Fportfolio",
    "https://checkout.stripe.com/c/pay/cs_live_a1B2c3D4e5F6g7H8i9J0#fidkdWxOYHwnPyd1blpxYHZxWjA0",
    "https://billing.stripe.com/p/session/live_YWNjdF8xTjRrR2xDMnZ4ZkV6",
    "https://xyzabcdefghijkl.supabase.co/auth/v1/authorize?provider=google&redirect_to="
    "https%3A%2F%2Fapp.pelmora.com%2Fauth%2Fcallback%3Fnext%3D%2Fportfolio&code_challenge="
    "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=s256",
    "https://xyzabcdefghijkl.supabase.co/rest/v1/holdings?select=*&user_id=eq.42",
    "https://cdn.plaid.com/link/v2/stable/link.html?isWebview=true&token=link-sandbox-123",
    "https://production.plaid.com/link/token/create",
    "mailto:support@pelmora.com?subject=Help%20with%20import",
    "data:text/html;charset=utf-8,%3Ch1%3EOffline%3C%2Fh1%3E",
    "pelmora://auth/callback?code=abc123&state=s1",
    "http://app.pelmora.com/portfolio",
    "https://www.pelmora.com/blog/2024/05/net-worth-tracking?utm_source=app&utm_medium=menu",
    "about:blank",
};

// The service URLs come first and are there even when the test data can't be opened; in that case
// the corpus is just those 20 entries.
std::vector<std::string> corpus() {
  std::vector<std::string> urls(std::begin(kServiceUrls), std::end(kServiceUrls));
  std::ifstream in(std::string(VANTRO_WPT_DIR) + "/urltestdata.json");
  if (in) {
    // Absolute inputs only: libcurl's API has no notion of the WPT bases.
    for (const auto& t : nlohmann::json::parse(in)) {
      // The test array mixes plain strings in with its cases; the object check must come first,
      // since indexing a string by key throws.
      if (t.is_object() && t["base"].is_null()) urls.push_back(t["input"]);
    }
  }
  return urls;
}

// Building the list reads and parses a file, so callers take the reference before their timed loop
// starts.
const std::vector<std::string>& urls() {
  static const std::vector<std::string> list = corpus();
  return list;
}

void BM_VantroUrlParse(benchmark::State& state) {
  const auto& list = urls();
  for (auto _ : state) {
    for (const std::string& s : list) {
      auto url = vantro::url::Url::parse(s);
      // Without this the optimizer could drop a parse whose result is never read.
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}

// The handle is created before the timed loop and freed after it, so neither cost reaches the
// measured rate.
void BM_CurlUrlSet(benchmark::State& state) {
  const auto& list = urls();
  CURLU* handle = curl_url();
  for (auto _ : state) {
    for (const std::string& s : list) {
      // A fresh handle per URL would add an allocation per item; one handle re-set is the
      // fastest use of the API.
      CURLUcode rc = curl_url_set(handle, CURLUPART_URL, s.c_str(), 0);
      benchmark::DoNotOptimize(rc);
    }
  }
  curl_url_cleanup(handle);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}

void BM_VantroUrlParseService(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* s : kServiceUrls) {
      auto url = vantro::url::Url::parse(s);
      benchmark::DoNotOptimize(url);
    }
  }
  // One iteration covers the whole table: with 20 URLs, 1,000 iterations report 20,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kServiceUrls)));
}

// Uses the table's C strings directly and, as in the full-corpus run, one handle for every URL.
void BM_CurlUrlSetService(benchmark::State& state) {
  CURLU* handle = curl_url();
  for (auto _ : state) {
    for (const char* s : kServiceUrls) {
      CURLUcode rc = curl_url_set(handle, CURLUPART_URL, s, 0);
      benchmark::DoNotOptimize(rc);
    }
  }
  curl_url_cleanup(handle);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(kServiceUrls)));
}

}  // namespace

// Registration order is the default run order, which puts the two parsers' results for the same
// input next to each other.
BENCHMARK(BM_VantroUrlParse);
BENCHMARK(BM_CurlUrlSet);
BENCHMARK(BM_VantroUrlParseService);
BENCHMARK(BM_CurlUrlSetService);
BENCHMARK_MAIN();
