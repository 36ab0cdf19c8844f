#pragma once
// What the privileged helper does: it trusts nothing the asking user hands it but a release the
// update key signed. The release arrives as bytes (release_input.hpp), so no path the user names
// is ever opened with root's rights. The helper checks the signature with the key built into it,
// refuses a version that is not newer than its own, unpacks the archive into a staging folder of
// its own beside the installed directory (same volume, so the exchange is one rename) with its
// own modes and owner, checks what it unpacked and exchanges it with the installed directory.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace vantro::update {

// What the helper is built with (exchange_settings.hpp): never read at run time.
struct HelperSettings {
  std::string public_key;         // Base64 of the minisign public-key file
  std::string version;            // the helper's own, which is the installed bundle's
  std::string bundle_identifier;  // the marker both bundles must carry
  std::uint64_t max_unpacked_bytes = 0;
  std::uint64_t max_entries = 0;
  // Serialises helpers; root's alone (a file nobody else may open, so nobody else may hold it).
  std::filesystem::path lock_file;
};

struct StagedExchange {
  std::filesystem::path target;     // the directory to replace, as the caller names it
  std::filesystem::path installed;  // the directory the helper itself is installed in
  int input = -1;                   // where the release arrives (standard input)
  HelperSettings settings;
};

// The staging folder's name prefix, in the installed directory's parent.
inline constexpr const char* kStagingPrefix = ".vantro-update-stage-";

// Refuses a target other than the installed directory, an installed directory without this
// application's marker, input that is not a signed release of this application newer than the
// helper, and an archive over the caps, with a link leading out of its tree or to nothing, or
// larger than the free space allows. On success the installed directory holds the release, every
// entry root's with the helper's modes, the old tree is removed and the directory's time is
// renewed so the desktop notices the change. Staging folders of earlier runs that were killed are
// removed first; this run's never outlives the call.
[[nodiscard]] Result<void> stage_and_exchange(const StagedExchange& request);

// The directory holding the running executable, links resolved (/proc/self/exe).
[[nodiscard]] Result<std::filesystem::path> own_directory();

// The free space a release of this many unpacked bytes needs beside the installation: the bytes
// and a margin, so the volume is never filled to its last block.
std::uint64_t space_needed_for(std::uint64_t unpacked_bytes);

}  // namespace vantro::update
