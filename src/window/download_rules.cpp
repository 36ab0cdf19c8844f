#include "window/download_rules.hpp"

#include "common/utf8.hpp"

namespace vantro::window {
namespace {

constexpr std::string_view kFallbackName = "download";
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the common Linux file systems
constexpr std::size_t kMaxKeptExtension = 16;

bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// The longest prefix of text of at most limit bytes that ends on a character boundary (text
// is valid UTF-8 here).
std::string_view prefix_within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  std::string out;
  out.reserve(suggested.size());
  while (!suggested.empty()) {
    // An ill-formed sequence is one '_' for its maximal subpart.
    const utf8::Decoded decoded = utf8::decode_one(suggested);
    const char32_t c = decoded.value;
    if (!decoded.valid || c == '/' || c == '\\') {
      out += '_';
    } else if (!is_control(c)) {
      out.append(suggested.substr(0, decoded.length));
    }
    suggested.remove_prefix(decoded.length);
  }
  // Surrounding blanks and leading dots go; what is left is the name the user sees.
  std::string_view name = out;
  for (;;) {
    if (name.starts_with('.') || name.starts_with(' ')) {
      name.remove_prefix(1);
    } else if (name.starts_with("\xC2\xA0")) {  // no-break space
      name.remove_prefix(2);
    } else {
      break;
    }
  }
  for (;;) {
    if (name.ends_with(' ')) {
      name.remove_suffix(1);
    } else if (name.ends_with("\xC2\xA0")) {
      name.remove_suffix(2);
    } else {
      break;
    }
  }
  if (name.empty()) return std::string(kFallbackName);
  if (name.size() <= kMaxNameBytes) return std::string(name);
  // Too long for one file name: shorten the stem, keeping a short extension.
  std::string_view extension;
  if (auto dot = name.rfind('.');
      dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension) {
    extension = name.substr(dot);
  }
  std::string_view stem = name.substr(0, name.size() - extension.size());
  std::string shortened(prefix_within(stem, kMaxNameBytes - extension.size()));
  shortened.append(extension);
  return shortened;
}

shell::DownloadVerdict download_policy(const shell::DownloadRequest& request) {
  if (request.dialog_open) return {};
  if (!request.main_frame) {
    // An opaque origin ("null") is the same as no other origin, itself included.
    const bool same_origin = request.source_origin == request.top_origin &&
                             !request.source_origin.empty() && request.source_origin != "null";
    if (!same_origin) return {};
  }
  return {true, clean_download_name(request.suggested_name)};
}

}  // namespace vantro::window
