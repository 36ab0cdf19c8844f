// The messages between the program and its update helper on arbitrary text: decoding never
// throws, an order or answer that decodes encodes to a text that decodes to the same, and any
// bytes as the executable or the failure text encode without throwing, the path byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/run_messages.hpp"

namespace {

namespace vu = vantro::update;

bool same(const vu::RunOrder& a, const vu::RunOrder& b) {
  const vu::ClientRequest& x = a.request;
  const vu::ClientRequest& y = b.request;
  return x.settings.endpoints == y.settings.endpoints &&
         x.settings.public_key == y.settings.public_key && x.current_version == y.current_version &&
         x.bundle_identifier == y.bundle_identifier && x.extra_ca_pem == y.extra_ca_pem &&
         x.may_ask_administrator == y.may_ask_administrator && a.interactive == b.interactive &&
         a.executable == b.executable;
}

bool same(const vu::RunResult& a, const vu::RunResult& b) {
  return a.outcome == b.outcome && a.new_version == b.new_version && a.failure == b.failure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto order = vu::decode_run_order(text)) {
    auto again = vu::decode_run_order(vu::encode_run_order(*order));
    if (!again || !same(*order, *again)) __builtin_trap();
  }
  if (auto result = vu::decode_run_result(text)) {
    auto again = vu::decode_run_result(vu::encode_run_result(*result));
    if (!again || !same(*result, *again)) __builtin_trap();
  }

  // The input's bytes as a path (NUL is the one byte no path holds) and as a failure text.
  vu::RunOrder order;
  std::string path = "/" + std::string(text);
  std::erase(path, '\0');
  order.executable = path;
  auto back = vu::decode_run_order(vu::encode_run_order(order));
  if (!back || back->executable.native() != path) __builtin_trap();
  vu::RunResult result{vu::RunOutcome::check_failed, std::string(text), std::string(text)};
  if (!vu::decode_run_result(vu::encode_run_result(result))) __builtin_trap();
  return 0;
}
