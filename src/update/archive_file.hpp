#pragma once
// A downloaded release archive, kept in an unnamed file in the temporary base instead of in
// memory, so an update needs the same memory for a release of any size. The file has no name
// from the start: nothing is left behind however the process ends.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "update/os_seam.hpp"

namespace vantro::update {

class ArchiveFile {
 public:
  // An empty file in dir (O_TMPFILE, or a unique name removed at once where the file system
  // has no unnamed files).
  [[nodiscard]] static Result<ArchiveFile> create_in(const std::filesystem::path& dir,
                                                     OsOps& os = system_os());
  // A file holding bytes: for callers that have the archive in memory (tests, tools).
  [[nodiscard]] static Result<ArchiveFile> from_bytes(std::string_view bytes,
                                                      const std::filesystem::path& dir,
                                                      OsOps& os = system_os());

  // An archive kept earlier under a name (a release waiting for an administrator's approval);
  // a regular file only, never through a link.
  [[nodiscard]] static Result<ArchiveFile> open_kept(const std::filesystem::path& path,
                                                     OsOps& os = system_os());
  // Gives this file the name path (replacing what is there), so a later run finds it.
  [[nodiscard]] Result<void> keep_as(const std::filesystem::path& path) const;

  ArchiveFile(ArchiveFile&&) noexcept = default;
  ArchiveFile& operator=(ArchiveFile&&) noexcept = default;

  // Writes all of data at the end; fails as the write does (a full disk).
  [[nodiscard]] Result<void> append(std::string_view data);

  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  ArchiveFile(UniqueFd fd, OsOps& os) : fd_(std::move(fd)), os_(&os) {}

  UniqueFd fd_;
  OsOps* os_;
  std::uint64_t size_ = 0;
};

}  // namespace vantro::update
