#include "update/bundle.hpp"

#include <fstream>
#include <sstream>

namespace vantro::update {
namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string xml_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (auto [name, ch] : entities) {
      if (s.substr(i).starts_with(name)) {
        out += ch;
        i += name.size() - 1;
        done = true;
        break;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

std::optional<std::string> read_small_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::optional<std::string> plist_string(std::string_view xml, std::string_view key) {
  const std::string wanted = "<key>" + std::string(key) + "</key>";
  std::size_t pos = 0;
  // Only keys of the top-level dictionary matter for a bundle; the first match wins.
  while ((pos = xml.find(wanted, pos)) != std::string_view::npos) {
    std::string_view rest = trim(xml.substr(pos + wanted.size()));
    if (rest.starts_with("<string>")) {
      auto end = rest.find("</string>");
      if (end == std::string_view::npos) return std::nullopt;
      return xml_unescape(rest.substr(8, end - 8));
    }
    if (rest.starts_with("<string/>")) return std::string{};
    return std::nullopt;
  }
  return std::nullopt;
}

Result<void> check_bundle_identity(const std::filesystem::path& bundle, std::string_view identifier,
                                   std::string_view os) {
  std::optional<std::string> found;
  if (os == "darwin") {
    if (auto plist = read_small_file(bundle / "Contents" / "Info.plist"))
      found = plist_string(*plist, "CFBundleIdentifier");
  } else if (auto marker = read_small_file(bundle / kBundleMarker)) {
    found = std::string(trim(*marker));
  }
  if (!found || *found != identifier)
    return fail(ErrorKind::permission_denied,
                bundle.string() + " is not this application's bundle");
  return {};
}

std::string previous_version_name(const std::filesystem::path& bundle) {
  std::filesystem::path name = bundle.filename();
  if (name.empty()) name = bundle.parent_path().filename();
  return name.stem().string() + " (previous version)" + name.extension().string();
}

}  // namespace vantro::update
