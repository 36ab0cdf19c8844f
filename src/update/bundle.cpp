#include "update/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "update/os_seam.hpp"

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

// Reads a small regular file at parts below dir. Every component below dir is opened without
// following a symbolic link, and anything but a regular file within the size cap is refused:
// an unpacked archive decides what these names are, and a link to a device, a pipe or a huge
// file must not make the installer read without end or block while it holds the install lock.
std::optional<std::string> read_bundle_file(const std::filesystem::path& dir,
                                            std::initializer_list<const char*> parts,
                                            std::size_t cap) {
  OsOps& os = system_os();
  UniqueFd cur(os.openat(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), os);
  if (!cur) return std::nullopt;
  const char* const* part = parts.begin();
  for (; part + 1 < parts.end(); ++part) {
    UniqueFd next(os.openat(cur.get(), *part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0),
                  os);
    if (!next) return std::nullopt;
    cur = std::move(next);
  }
  // Checked before opening, so no device is ever opened, and again on the descriptor, in case
  // the name was replaced in between. O_NONBLOCK: opening a pipe never waits for a writer.
  struct ::stat st;
  if (os.fstatat(cur.get(), *part, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > cap)
    return std::nullopt;
  UniqueFd fd(
      os.openat(cur.get(), *part, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0),
      os);
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > cap)
    return std::nullopt;
  // One byte more than the cap, so a file that grew after the check is noticed.
  std::string out(cap + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > cap) return std::nullopt;
  out.resize(got);
  return out;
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
    if (auto plist = read_bundle_file(bundle, {"Contents", "Info.plist"}, kMaxInfoPlistBytes))
      found = plist_string(*plist, "CFBundleIdentifier");
  } else if (auto marker = read_bundle_file(bundle, {kBundleMarker.data()}, kMaxMarkerBytes)) {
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
