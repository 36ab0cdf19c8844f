// The native side of one page-bridge call, without the engine: reading the request (or the
// message), the key, the permission table, the argument and the answer, for an allowed and a
// refused call.
// Its cost per call is what the program adds to the engine's own round trip.
#include <benchmark/benchmark.h>

#include "config/app_config.hpp"
#include "platform/bridge/page_bridge.hpp"

namespace {

using namespace vantro;

struct Fixture {
  Fixture()
      : config(*config::AppConfig::create(config::product_settings())),
        key(*platform::bridge::InvokeKey::draw()),
        bridge(key, config.permissions, commands(), nullptr) {}

  static platform::bridge::CommandRegistry commands() {
    platform::bridge::CommandRegistry registry;
    registry.add("set_tray_title", platform::bridge::tray_title_command(
                                       [](std::string_view t) { benchmark::DoNotOptimize(t); }));
    return registry;
  }

  shell::BridgeRequest request(std::string origin) const {
    shell::BridgeRequest r;
    r.window_label = r.webview_label = "main";
    r.caller = std::move(origin);
    r.url = "ipc://localhost/set_tray_title";
    r.body = R"({"title":"$482,310.55"})";
    r.content_type = "application/json";
    r.headers = {{"content-type", "application/json"},
                 {"origin", r.caller},
                 {"vantro-callback", "2868151513"},
                 {"vantro-error", "417373101"},
                 {"vantro-invoke-key", key.text()}};
    return r;
  }

  // A call as the page-side native bridge sends it.
  shell::BridgeRequest page_call(std::string frame_url) const {
    shell::BridgeRequest r;
    r.transport = shell::BridgeTransport::page;
    r.window_label = r.webview_label = "main";
    r.caller = std::move(frame_url);
    r.command = "set_tray_title";
    r.key = key.text();
    r.body = R"({"title":"$482,310.55"})";
    return r;
  }

  config::AppConfig config;
  platform::bridge::InvokeKey key;
  platform::bridge::PageBridge bridge;
};

void BM_AllowedCall(benchmark::State& state) {
  Fixture f;
  const shell::BridgeRequest r = f.request("https://app.pelmora.com");
  for (auto _ : state) benchmark::DoNotOptimize(f.bridge.handle(r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllowedCall);

void BM_RefusedCall(benchmark::State& state) {
  Fixture f;
  const shell::BridgeRequest r = f.request("https://checkout.stripe.com");
  for (auto _ : state) benchmark::DoNotOptimize(f.bridge.handle(r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefusedCall);

}  // namespace

void BM_AllowedPageCall(benchmark::State& state) {
  Fixture f;
  const shell::BridgeRequest r = f.page_call("https://app.pelmora.com/portfolio");
  for (auto _ : state) benchmark::DoNotOptimize(f.bridge.handle(r));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllowedPageCall);

BENCHMARK_MAIN();
