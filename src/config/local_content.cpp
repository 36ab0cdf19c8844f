/*
 * Answers local-origin requests from a small asset list and one embedded compressed page. A
 * request path is first resolved to an asset name, then the page is decompressed if this is the
 * first request, and the matching asset's MIME type goes out with it.
 */
#include "config/local_content.hpp"

#include <brotli/decode.h>

#include <array>

namespace vantro::resources {
extern const std::string_view offline_page_br;
}

namespace vantro::app {
namespace {

struct Asset {
  std::string_view name;
  std::string_view mime_type;
};
constexpr std::array<Asset, 1> kAssets{{{"index.html", "text/html"}}};

bool exists(std::string_view name) {
  for (const auto& a : kAssets) {
    if (a.name == name) return true;
  }
  return false;
}

}  // namespace

Result<std::string> offline_page() {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail(ErrorKind::platform, "brotli decoder could not be created");
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(resources::offline_page_br.data());
  size_t available_in = resources::offline_page_br.size();
  // Starting from this value makes the loop run at least once.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 16384> buffer;
  // The decoder gets the whole input at once, so a request for more input means the data is cut
  // short; it ends the loop and is reported as an error below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buffer.data();
    size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // available_out is now the unused space: with 384 bytes left, 16384 - 384 = 16000 bytes are
    // appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  // Freed before the result is checked, so the error return does not leak the decoder.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return fail(ErrorKind::parse, "the built-in offline page is not valid Brotli data");
  }
  return out;
}

std::string resolve_local_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string base(path);
  // "/about" tries "about", "about.html" and "about/index.html", then falls back to "index.html";
  // "/" leaves an empty base and matches on the first try.
  const std::string candidates[] = {base.empty() ? "index.html" : base, base + ".html",
                                    base.empty() ? "index.html" : base + "/index.html"};
  for (const auto& c : candidates) {
    if (exists(c)) return c;
  }
  return "index.html";
}

shell::LocalResponse serve_local_content(std::string_view path) {
  const std::string name = resolve_local_path(path);
  // Decompressed once: the page is small and every path of the origin returns it.
  static const Result<std::string> page = offline_page();
  if (!page) return shell::LocalResponse{500, "text/plain", page.error().message};
  for (const auto& a : kAssets) {
    if (a.name == name) return shell::LocalResponse{200, std::string(a.mime_type), *page};
  }
  return shell::LocalResponse{404, "text/plain", "not found"};
}

}  // namespace vantro::app
