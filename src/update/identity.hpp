#pragma once
// The running program as the update feed sees it: version, operating-system and processor
// names, bundle kind, and where the bundle lives. A value, so tests cover the Linux and the
// macOS forms side by side.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

struct Identity {
  std::string current_version;           // canonical Semantic Versioning text, e.g. "1.0.2"
  std::string os;                        // "linux" on this build, "darwin" on a macOS build
  std::string arch;                      // "x86_64", "x86", "arm" or "aarch64"
  std::string bundle_kind;               // "app"
  std::string bundle_identifier;         // written into every bundle's marker
  std::filesystem::path executable;      // the running executable, as found at start-up
  std::filesystem::path install_target;  // the bundle directory an update replaces

  // "os-arch-kind" first, then "os-arch".
  std::vector<std::string> platform_keys() const;
};

// The processor name of this build, from the compiler's target.
std::string_view build_arch();
// The operating-system name of this build.
std::string_view build_os();

// The bundle an executable belongs to: the ".app" directory two levels above the executable's
// directory when that directory's path contains "Contents/MacOS", else the executable's
// directory itself.
std::filesystem::path install_target_for(const std::filesystem::path& executable);

// Builds the identity of a given executable with the given names.
Identity make_identity(std::string version, std::string os, std::string arch,
                       std::string bundle_identifier, std::filesystem::path executable);

// The identity of this process: its executable from /proc/self/exe, this build's names.
[[nodiscard]] Result<Identity> current_identity(std::string version, std::string bundle_identifier);

// Path of the feed below the service origin for an operating-system name:
// "/downloads/linux/latest.json", or "/downloads/mac/latest.json" for "darwin".
std::string feed_path_for(std::string_view os);

// Replaces the feed placeholders (escaped forms first, then the plain ones) with the identity's
// values; the version is percent-encoded.
std::string substitute_feed_url(std::string_view endpoint, const Identity& identity);

}  // namespace vantro::update
