// The minisign key and signature decoders, and the whole check with a fixed key, on arbitrary
// text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/signature.hpp"

namespace {
// A minisign public key (Base64 of the public-key file) made for this target.
// The secret half was discarded, so any input that verifies is a forgery the check let through.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDFGMjBDRTZGQkMzMzJFClJXUXVNN3h2emlBZkRi"
    "Y2ZDY1p0VElwbGsvWndvZFZEZEZKMDd0VDMyZm9qRlVndVVkKzBhTlFmCg==";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vantro::update::base64_decode(text);
  (void)vantro::update::decode_public_key(text);
  (void)vantro::update::decode_signature(text);
  // First line: the archive; the rest: the signature text.
  auto nl = text.find('\n');
  std::string_view archive = text.substr(0, nl);
  std::string_view signature = nl == text.npos ? std::string_view{} : text.substr(nl + 1);
  if (vantro::update::verify_archive(archive, kKey, signature, "1.0.3")) __builtin_trap();
  return 0;
}
