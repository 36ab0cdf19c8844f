#pragma once
// What makes a directory this application's bundle, and the macOS bundle rules that are pure
// text and path logic (kept and tested here although a Linux build never runs them).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantro::update {

// The marker file the release tool puts at the top of every bundle; it holds the identifier.
inline constexpr std::string_view kBundleMarker = ".vantro-bundle";
// Larger markers (and property lists) are not this application's: an identifier is one line.
inline constexpr std::size_t kMaxMarkerBytes = 4096;
inline constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

// The string value of a key in an XML property list ("CFBundleExecutable",
// "CFBundleIdentifier"); nullopt when the key is absent or its value is not a string.
std::optional<std::string> plist_string(std::string_view plist_xml, std::string_view key);

// The bundle is this application's own: on Linux its marker names the identifier; on macOS
// Info.plist's CFBundleIdentifier does. Anything else (a shared folder such as /usr/bin) is
// refused, so an update never replaces a directory that is not the application. The marker
// must be a regular file of at most kMaxMarkerBytes directly in the bundle: a symbolic link,
// a directory, a device or a pipe there is refused, never followed or read.
[[nodiscard]] Result<void> check_bundle_identity(const std::filesystem::path& bundle,
                                                 std::string_view identifier, std::string_view os);

// "<name without extension> (previous version)<extension>", e.g. "Vantro (previous version).app".
std::string previous_version_name(const std::filesystem::path& bundle);

}  // namespace vantro::update
