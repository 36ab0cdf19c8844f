#include "window/download_rules.hpp"

#include <optional>

namespace vantro::window {
namespace {

constexpr std::string_view kFallbackName = "download";
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the common Linux file systems
constexpr std::size_t kMaxKeptExtension = 16;

struct Decoded {
  char32_t code = 0;
  std::size_t length = 1;
};

// One UTF-8 sequence at the start of bytes, or nullopt for an ill-formed first byte or
// sequence (overlong forms, surrogates and values past U+10FFFF included).
std::optional<Decoded> decode(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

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
    auto decoded = decode(suggested);
    if (!decoded) {
      out += '_';
      suggested.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code;
    if (c == '/' || c == '\\') {
      out += '_';
    } else if (!is_control(c)) {
      out.append(suggested.substr(0, decoded->length));
    }
    suggested.remove_prefix(decoded->length);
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
