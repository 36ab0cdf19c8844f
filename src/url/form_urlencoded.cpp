#include "url/form_urlencoded.hpp"

#include "common/utf8.hpp"
#include "url/chars.hpp"

namespace vantro::url {

using namespace detail;

namespace {

std::string decode_form_text(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // "UTF-8 decode without BOM": ill-formed sequences become U+FFFD.
  if (utf8::is_valid(bytes)) return bytes;
  return utf8::make_valid(bytes);
}

void append_form_text(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Tested before the set, which also holds the space and would give "%20".
    if (b == ' ') {
      out.push_back('+');
    } else if (kFormSet[b]) {
      append_encoded_byte(out, b);
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    // Without the npos case, npos + 1 wraps to 0 and the last sequence would be read forever.
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    pairs.emplace_back(decode_form_text(name), decode_form_text(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair writes "=", so out is empty only before the first pair.
    if (!out.empty()) out.push_back('&');
    append_form_text(out, name);
    out.push_back('=');
    append_form_text(out, value);
  }
  return out;
}

}  // namespace vantro::url
