#pragma once
// Unpacking a release archive (gzip + tar) into a fresh directory. The first path component of
// every entry is dropped. Every write goes through descriptors opened below the destination
// with O_NOFOLLOW, so neither a crafted path nor a link planted by an earlier entry can reach
// outside it.
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "update/os_seam.hpp"

namespace vantro::update {

// dest must be an existing, empty directory. Directories, regular files, symbolic links and hard
// links are written; permission bits are limited to 0777; modification times are restored;
// owners and extended attributes are not applied. Absolute paths, ".." components, paths
// through symbolic links, hard links to anything outside and device nodes, fifos or sockets fail
// the whole extraction (the caller removes dest).
Result<void> extract_bundle(std::string_view archive, const std::filesystem::path& dest,
                            OsOps& os = system_os());
// The same from an archive in a file, read from its start through a 32 KiB buffer.
Result<void> extract_bundle_file(int fd, const std::filesystem::path& dest,
                                 OsOps& os = system_os());

}  // namespace vantro::update
