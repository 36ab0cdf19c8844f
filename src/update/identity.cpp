/*
 * Describes the running program to the update feed and fills that description into feed addresses.
 * current_identity finds the executable, adds the names fixed at compile time and passes both to
 * make_identity, which derives the install target from the executable's path. substitute_feed_url
 * later reads the finished value, while feed_path_for needs only an operating-system name. Nothing
 * here keeps state between calls.
 */
#include "update/identity.hpp"

#include "common/self_executable.hpp"

namespace vantro::update {

// For linux, x86_64 and app this gives "linux-x86_64-app", then "linux-x86_64".
std::vector<std::string> Identity::platform_keys() const {
  return {os + '-' + arch + '-' + bundle_kind, os + '-' + arch};
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
#error "unsupported processor"
#endif
}

std::string_view build_os() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::filesystem::path install_target_for(const std::filesystem::path& executable) {
  std::filesystem::path dir = executable.parent_path();
  // /Applications/X.app/Contents/MacOS/x has the directory /Applications/X.app/Contents/MacOS; two
  // parents up is /Applications/X.app. /opt/x/x simply gives /opt/x.
  if (dir.generic_string().find("Contents/MacOS") != std::string::npos)
    return dir.parent_path().parent_path();
  return dir;
}

Identity make_identity(std::string version, std::string os, std::string arch,
                       std::string bundle_identifier, std::filesystem::path executable) {
  Identity id;
  id.current_version = std::move(version);
  id.os = std::move(os);
  id.arch = std::move(arch);
  id.bundle_kind = "app";
  id.bundle_identifier = std::move(bundle_identifier);
  // Must come before the next line, which moves the path out of executable.
  id.install_target = install_target_for(executable);
  id.executable = std::move(executable);
  return id;
}

Result<Identity> current_identity(std::string version, std::string bundle_identifier) {
  auto executable = self_executable();
  if (!executable) return std::unexpected(executable.error());
  return make_identity(std::move(version), std::string(build_os()), std::string(build_arch()),
                       std::move(bundle_identifier), std::move(*executable));
}

std::string feed_path_for(std::string_view os) {
  return os == "darwin" ? "/downloads/mac/latest.json"
                        : "/downloads/" + std::string(os) + "/latest.json";
}

namespace {

std::string percent_encode_version(std::string_view v) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    // Encodes control bytes, '+' and non-ASCII bytes, so "1.0.0+5" becomes "1.0.0%2B5". The
    // unsigned char keeps bytes above 0x7F positive, as the shift into hex needs.
    if (c <= 0x1F || c == 0x7F || c == '+' || c > 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Stepping past the inserted text keeps a value that contains from from being replaced again
  // without end. from must not be empty.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string substitute_feed_url(std::string_view endpoint, const Identity& identity) {
  std::string url(endpoint);
  const std::string version = percent_encode_version(identity.current_version);
  // These are views, so version has to stay a named local. The order must match escaped and plain,
  // which are paired by index.
  const std::string_view values[] = {version, identity.os, identity.arch, identity.bundle_kind};
  const std::string_view escaped[] = {"%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D",
                                      "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D"};
  const std::string_view plain[] = {"{{current_version}}", "{{target}}", "{{arch}}",
                                    "{{bundle_type}}"};
  for (int i = 0; i < 4; ++i) replace_all(url, escaped[i], values[i]);
  for (int i = 0; i < 4; ++i) replace_all(url, plain[i], values[i]);
  return url;
}

}  // namespace vantro::update
