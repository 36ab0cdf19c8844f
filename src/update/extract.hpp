#pragma once
// Unpacking a release archive (gzip + tar) into a fresh directory. The first path component of
// every entry is dropped. Every write goes through descriptors opened below the destination
// with O_NOFOLLOW, so neither a crafted path nor a link planted by an earlier entry can reach
// outside it.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>

#include "common/error.hpp"
#include "update/os_seam.hpp"

namespace vantro::update {

// What an extraction may write beyond the confinement every extraction has. The defaults are the
// user's own install: the archive's permission bits (limited to 0777) and no caps.
struct ExtractRules {
  // Folders 0755, files 0755 when the archive gives their owner execute and 0644 otherwise: the
  // privileged helper's modes, whatever the archive says.
  bool own_modes = false;
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();    // file contents in all
  std::uint64_t max_entries = std::numeric_limits<std::uint64_t>::max();  // entries of any kind
};

// What an archive unpacks to, read from its headers alone.
struct ArchiveExtent {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;       // the files' sizes as the headers give them (sparse ones in full)
  std::uint64_t disk_bytes = 0;  // the same rounded up to whole blocks, a block per entry more
};

// dest must be an existing, empty directory. Directories, regular files, symbolic links and hard
// links are written; permission bits are limited to 0777; modification times are restored;
// owners and extended attributes are not applied. Absolute paths, ".." components, paths
// through symbolic links, hard links to anything outside and device nodes, fifos or sockets fail
// the whole extraction (the caller removes dest).
[[nodiscard]] Result<void> extract_bundle(std::string_view archive,
                                          const std::filesystem::path& dest,
                                          OsOps& os = system_os());
// The same from an archive in a file, read from its start through a 32 KiB buffer.
[[nodiscard]] Result<void> extract_bundle_file(int fd, const std::filesystem::path& dest,
                                               OsOps& os = system_os());
// The same under rules; an archive over a cap fails as soon as the cap is passed, with nothing
// past it written (the caller removes dest).
[[nodiscard]] Result<void> extract_bundle_file(int fd, const std::filesystem::path& dest, OsOps& os,
                                               const ExtractRules& rules);

// Reads the archive's headers (decompressing it, writing nothing) and fails, with the cap in its
// message, once it holds more entries or bytes than the rules allow.
[[nodiscard]] Result<ArchiveExtent> measure_archive_file(int fd, const ExtractRules& rules);

}  // namespace vantro::update
