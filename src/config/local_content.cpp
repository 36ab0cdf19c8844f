/*
 * Answers requests for the local origin from Brotli-compressed pages built into the program.
 * serve_local_content turns the path into an asset name through resolve_local_path and returns
 * that asset's cached text. offline_page and page_stopped_notice bypass the cache and decompress
 * on each call.
 */
#include "config/local_content.hpp"

#include <brotli/decode.h>

#include <array>

namespace vantro::resources {
extern const std::string_view offline_page_br;
extern const std::string_view page_stopped_br;
}

namespace vantro::config {
namespace {

struct Asset {
  std::string_view name;
  std::string_view mime_type;
  // A pointer, because the page data is defined elsewhere: its address is a constant expression
  // here, its value is not.
  const std::string_view* brotli;
};
constexpr std::array<Asset, 2> kAssets{{
    {"index.html", "text/html", &resources::offline_page_br},
    {"page-stopped.html", "text/html", &resources::page_stopped_br},
}};

bool exists(std::string_view name) {
  for (const auto& a : kAssets) {
    if (a.name == name) return true;
  }
  return false;
}

[[nodiscard]] Result<std::string> decompress(std::string_view brotli) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail(ErrorKind::platform, "brotli decoder could not be created");
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(brotli.data());
  size_t available_in = brotli.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<uint8_t, 16384> buffer;
  // The input is complete from the start, so a request for more input means truncated data; it
  // ends the loop and becomes the parse error below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buffer.data();
    size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  // Freed before the result is examined, so the error return releases the decoder too.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return fail(ErrorKind::parse, "a built-in page is not valid Brotli data");
  }
  return out;
}

}  // namespace

Result<std::string> offline_page() {
  return decompress(resources::offline_page_br);
}

Result<std::string> page_stopped_notice() {
  return decompress(resources::page_stopped_br);
}

std::string resolve_local_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string base(path);
  // For "/page-stopped" the base is "page-stopped"; the first candidate is unknown and the second,
  // "page-stopped.html", is found.
  const std::string candidates[] = {base.empty() ? "index.html" : base, base + ".html",
                                    base.empty() ? "index.html" : base + "/index.html"};
  for (const auto& c : candidates) {
    if (exists(c)) return c;
  }
  return "index.html";
}

shell::LocalResponse serve_local_content(std::string_view path) {
  const std::string name = resolve_local_path(path);
  // Decompressed once: the pages are small.
  static const std::array<Result<std::string>, kAssets.size()> pages = [] {
    // Runs on the first request. A page that fails to decompress keeps its error in its slot, so
    // later requests for it also get a 500 while the other page is still served.
    std::array<Result<std::string>, kAssets.size()> out;
    for (std::size_t i = 0; i < kAssets.size(); ++i) out[i] = decompress(*kAssets[i].brotli);
    return out;
  }();
  for (std::size_t i = 0; i < kAssets.size(); ++i) {
    if (kAssets[i].name != name) continue;
    if (!pages[i]) return shell::LocalResponse{500, "text/plain", pages[i].error().message};
    return shell::LocalResponse{200, std::string(kAssets[i].mime_type), *pages[i]};
  }
  // Reached only if kAssets no longer holds "index.html", the name resolve_local_path falls back
  // to.
  return shell::LocalResponse{404, "text/plain", "not found"};
}

}  // namespace vantro::config
