/*
 * Decodes, encodes and repairs UTF-8 one code point at a time, keeping no state between calls.
 * decode_one picks the sequence length from the lead byte and checks each following byte against
 * bounds. is_valid and make_valid walk a string by dropping the length it reports, which is at
 * least 1 even for bad input, so their loops end.
 */
#include "common/utf8.hpp"

namespace vantro::utf8 {

Decoded decode_one(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t needed = 0;
  char32_t value = 0;
  // The bounds of the next byte; only the first continuation byte has narrower ones, which
  // exclude overlong forms, surrogates and values past U+10FFFF.
  unsigned char lower = 0x80, upper = 0xBF;
  // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 followed by 80 to 9F would encode values below U+0800, and ED followed by A0 to BF the
    // surrogates.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    value = lead & 0x07;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    // The offending byte is not taken: it starts the next sequence.
    if (i >= text.size() || byte(i) < lower || byte(i) > upper) return {kReplacement, i, false};
    lower = 0x80;
    upper = 0xBF;
    // For E2 82 AC the value goes 0x02, 0x82, 0x20AC: each step shifts in six payload bits.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, i, true};
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid(std::string_view bytes) {
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (!d.valid) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::string make_valid(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  // U+FFFD takes three bytes and may replace a single one, so the output can outgrow the input;
  // the spare bytes absorb four such replacements.
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (d.valid) {
      out.append(bytes.substr(0, d.length));
    } else {
      append(out, kReplacement);
    }
    bytes.remove_prefix(d.length);
  }
  return out;
}

}  // namespace vantro::utf8
