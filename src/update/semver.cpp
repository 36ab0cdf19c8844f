#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace vantro::update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

[[nodiscard]] Result<std::uint64_t> parse_core_number(std::string_view s) {
  if (!is_numeric(s)) return fail(ErrorKind::parse, "version part is not a number");
  if (s.size() > 1 && s[0] == '0') return fail(ErrorKind::parse, "version part has a leading zero");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size())
    return fail(ErrorKind::parse, "version part is too large");
  return value;
}

[[nodiscard]] Result<std::vector<std::string>> parse_identifiers(std::string_view s,
                                                                 bool pre_release) {
  std::vector<std::string> out;
  for (;;) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return fail(ErrorKind::parse, "empty version identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return fail(ErrorKind::parse, "invalid character in version identifier");
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0')
      return fail(ErrorKind::parse, "numeric pre-release identifier has a leading zero");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Compares two digit strings by value without a size limit.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  auto x = strip(a);
  auto y = strip(b);
  // With leading zeros gone, more digits means a larger number, so "10" beats "9" here; at equal
  // length byte order is numeric order. A string of zeros strips to nothing, so "0" and "00" tie.
  if (x.size() != y.size()) return x.size() <=> y.size();
  int c = x.compare(y);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Pre-release identifiers (leading zeros cannot occur) and build identifiers share this; for
// build identifiers a tie on value goes to the one with more leading zeros.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = is_numeric(a);
  bool bn = is_numeric(b);
  if (an && bn) {
    auto by_value = compare_numeric(a, b);
    if (by_value != 0) return by_value;
    // Reached with equal values, where the length differs only by leading zeros: "01" ranks above
    // "1".
    return a.size() <=> b.size();
  }
  if (an) return std::strong_ordering::less;
  if (bn) return std::strong_ordering::greater;
  return compare_bytes(a, b);
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto c = compare_identifier(a[i], b[i]);
    if (c != 0) return c;
  }
  // All shared positions tied, so the longer list is higher: "rc.1" is above "rc". An empty list
  // is below any other.
  return a.size() <=> b.size();
}

void append_joined(std::string& out, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  Version v;
  std::string_view rest = text;
  // The build part goes first because it may itself contain "-": in "1.0.0+a-b" the dash belongs
  // to the build and must not start a pre-release.
  auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // The first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the single
  // identifier "rc-1".
  auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return fail(ErrorKind::parse, "version must have exactly three numeric parts");
    auto number = parse_core_number(rest.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) {
    out += '-';
    append_joined(out, pre_release);
  }
  if (!build.empty()) {
    out += '+';
    append_joined(out, build);
  }
  return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version with a pre-release part is lower than the same version without one.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_lists(a.pre_release, b.pre_release);
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_lists(a.build, b.build);
}

std::string_view strip_v_prefix(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace vantro::update
