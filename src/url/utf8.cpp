// The Encoding Standard's UTF-8 decoder, used wherever the URL Standard says "UTF-8 decode
// without BOM": ill-formed sequences become U+FFFD, one per maximal subpart.
#include <string>
#include <string_view>

#include "url/chars.hpp"

namespace vantro::url::detail {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Calls emit(valid_bytes) or emit(replacement) in order; returns whether any replacement occurred.
template <class Emit>
bool decode(std::string_view in, Emit&& emit) {
  bool replaced = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b < 0x80) {
      emit(in.substr(i, 1));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
      needed = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
      needed = 3;
    } else {
      emit(std::string_view(kReplacement, 3));
      replaced = true;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < in.size()) {
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    if (seen == needed) {
      emit(in.substr(i, j - i));
    } else {
      // The offending byte is not consumed: it starts the next sequence.
      emit(std::string_view(kReplacement, 3));
      replaced = true;
    }
    i = j;
  }
  return replaced;
}

}  // namespace

std::string to_well_formed_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode(bytes, [&](std::string_view piece) { out.append(piece); });
  return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
  return !decode(bytes, [](std::string_view) {});
}

}  // namespace vantro::url::detail
