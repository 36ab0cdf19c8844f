/*
 * Turns the host text of a URL into its serialised form, appended to out. parse_host picks the
 * route: brackets mean IPv6, a host of a non-special scheme is kept opaque, and the rest is
 * percent-decoded, converted to an ASCII domain and, if its last label is a number, rewritten as
 * dotted IPv4. Addresses pass through integers, so different spellings of one address come out the
 * same. When a call returns false, out may already hold part of a host, so the caller must discard
 * what was appended.
 */
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <string>

#include "url/chars.hpp"

namespace vantro::url::detail {
namespace {

// Errors UTS #46 reports that the URL Standard's options switch off: CheckHyphens and
// VerifyDnsLength are false, so hyphen placement, label and name length and empty labels pass.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Opened once; a UTS #46 instance is immutable and safe to share between threads.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    // A failed open is kept as null for the life of the process: domain_to_ascii then refuses
    // non-ASCII domains, while ASCII ones still work.
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// An ASCII domain is only lower-cased: the URL Standard leaves its "xn--" labels unchecked.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values saturate above 2^32 so
// that overflow can never wrap into a valid address.
bool parse_ipv4_number(std::string_view in, uint64_t& value) {
  if (in.empty()) return false;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    // A lone "0" is too short for this branch and stays decimal. "0x" with nothing after it leaves
    // no digits and counts as 0, while "08" fails on its octal digit.
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return false;
    }
    value = value * radix + digit;
    if (value > (uint64_t{1} << 32)) value = uint64_t{1} << 33;
  }
  return true;
}

// The ends-in-a-number checker: decides whether a domain must be read as IPv4.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    // One trailing dot is allowed, so "1.2.3.4." is still an address; "." alone is not.
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

// The IPv4 parser, on a domain that ends in a number.
bool parse_ipv4(std::string_view in, uint32_t& address) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = in.find('.');
    const std::string_view part = in.substr(0, dot);
    // Stops a fifth part before it is written past the end of numbers.
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    in.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last part fills all bytes the earlier ones leave. In "1.256" count is 2, so the limit is
  // 2^24 and the address becomes 1.0.1.0.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
  uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(ipv4);
  return true;
}

void append_ipv4(std::string& out, uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xff);
    if (i != 0) out.push_back('.');
  }
}

// The IPv6 parser, on the text between "[" and "]".
bool parse_ipv6(std::string_view in, std::array<uint16_t, 8>& address) {
  // The caller's array is uninitialised, and both the IPv4 tail and the "::" expansion rely on
  // untouched pieces being zero.
  address.fill(0);
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Gives -1 past the end, so the parser can look ahead without a bounds check of its own.
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    // The "::" takes up one piece itself, and compress marks the piece after it, where the text to
    // be moved to the end begins.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return false;
      // The digits were read as hexadecimal; step back and read them again as decimal. The value
      // collected so far is not used.
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_digit(at(p))) return false;
        while (at(p) != -1 && is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // Refuses a leading zero: "0" is fine, "01" is not.
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xc0a8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      // The input is used up and the pieces are stored, so the ordinary store below must be
      // skipped.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, and swaps zeros into the gap.
    // "1::2:3" has 2 and 3 at indexes 2 and 3 with compress 2; they go to 6 and 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void append_ipv6(std::string& out, const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed to "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly longer, so the first of two equal runs wins; best starts at 1, so a single zero
    // piece is written out.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  out.push_back('[');
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // After an earlier piece its own colon is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    char buf[4];
    int n = 0;
    unsigned v = address[i];
    // Digits are collected lowest first and written in reverse; the body runs once even for 0,
    // which must print "0".
    do {
      buf[n++] = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out.push_back(buf[--n]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

}  // namespace

// Appends the lower-case ASCII form of domain. Pure ASCII takes a short path without ICU; anything
// else goes through UTS #46. An empty result or a forbidden character fails on both paths.
bool domain_to_ascii(std::string& out, std::string_view domain) {
  const std::size_t start = out.size();
  if (!needs_idna(domain)) {
    out.resize(start + domain.size());
    char* dst = out.data() + start;
    for (std::size_t i = 0; i < domain.size(); ++i) {
      const char c = domain[i];
      if (kForbiddenDomain[static_cast<unsigned char>(c)]) return false;
      dst[i] = to_lower(c);
    }
    return !domain.empty();
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return false;
    char stack[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), stack,
                               sizeof stack, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      std::string heap(static_cast<std::size_t>(length), '\0');
      // ICU returns at once when handed a failed status, so it must be cleared before the second
      // call, which uses the length the first one reported.
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                      heap.data(), length, &info, &status);
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
      out.append(heap.data(), static_cast<std::size_t>(length));
    } else {
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
      out.append(stack, static_cast<std::size_t>(length));
    }
  }
  if (out.size() == start) return false;
  // Mapping can produce forbidden ASCII from other characters, such as "/" from its full-width
  // form, so the result is checked, not the input.
  for (std::size_t i = start; i < out.size(); ++i) {
    if (kForbiddenDomain[static_cast<unsigned char>(out[i])]) return false;
  }
  return true;
}

bool parse_host(std::string& out, std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    append_ipv6(out, address);
    return true;
  }
  if (!special) {
    // Opaque host: refuse forbidden host code points, keep the rest with C0 controls escaped.
    for (char c : input) {
      if (kForbiddenHost[static_cast<unsigned char>(c)]) return false;
    }
    // The set also covers bytes above 0x7e, so UTF-8 text is escaped; "%" is not in it, so
    // existing escapes stay as written.
    append_percent_encoded(out, input, kC0ControlSet);
    return true;
  }
  const std::size_t start = out.size();
  if (input.find('%') == std::string_view::npos) {
    if (!domain_to_ascii(out, input)) return false;
  } else {
    std::string decoded;
    decoded.reserve(input.size());
    // Decoded before the checks, so an escaped "/" is refused like a plain one.
    append_percent_decoded(decoded, input);
    if (!domain_to_ascii(out, decoded)) return false;
  }
  const std::string_view ascii(out.data() + start, out.size() - start);
  // Tested on the converted text, so digits that only appear through decoding or mapping count
  // too.
  if (ends_in_a_number(ascii)) {
    uint32_t address;
    if (!parse_ipv4(ascii, address)) return false;
    out.resize(start);
    append_ipv4(out, address);
  }
  return true;
}

}  // namespace vantro::url::detail
