/*
 * Holds release data in a file known by its descriptor and counts the bytes as they are written.
 * create_in makes an empty nameless file, append fills it, and keep_as can give it a name for a
 * later open_kept to find; from_bytes joins the first two steps.
 */
#include "update/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantro::update {

Result<ArchiveFile> ArchiveFile::create_in(const std::filesystem::path& dir, OsOps& os) {
  // O_EXCL must stay out of these flags: with O_TMPFILE it would forbid the linkat that keep_as
  // relies on.
  int fd = os.openat(AT_FDCWD, dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string tmpl = (dir / ".vantro-update-download-XXXXXX").string();
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(tmpl.c_str());
  }
  if (fd < 0) return std::unexpected(Error::from_errno(errno, "creating the download file"));
  return ArchiveFile(UniqueFd(fd, os), os);
}

Result<ArchiveFile> ArchiveFile::from_bytes(std::string_view bytes,
                                            const std::filesystem::path& dir, OsOps& os) {
  auto file = create_in(dir, os);
  if (!file) return file;
  if (auto ok = file->append(bytes); !ok) return std::unexpected(ok.error());
  return file;
}

Result<ArchiveFile> ArchiveFile::open_kept(const std::filesystem::path& path, OsOps& os) {
  // O_NONBLOCK keeps the open from waiting on a pipe under this name; the fstat below then refuses
  // it.
  UniqueFd fd(os.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0),
              os);
  if (!fd) return std::unexpected(Error::from_errno(errno, "opening the kept release"));
  struct ::stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(ErrorKind::io, "the kept release is not a file");
  ArchiveFile file(std::move(fd), os);
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

Result<void> ArchiveFile::keep_as(const std::filesystem::path& path) const {
  // A name beside the final one first, then a rename over it: a run reading the old name never
  // sees half a file.
  const std::string staged = path.string() + ".new";
  (void)::unlink(staged.c_str());
  // AT_SYMLINK_FOLLOW makes linkat act on the open file behind this link. linkat does not replace
  // an existing name, so a leftover staged file has to go first, and path must lie on the same
  // file system as the file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, staged.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return std::unexpected(Error::from_errno(errno, "keeping the downloaded release"));
  if (::rename(staged.c_str(), path.c_str()) != 0) {
    // unlink may change errno, so rename's error is saved first.
    int e = errno;
    (void)::unlink(staged.c_str());
    return std::unexpected(Error::from_errno(e, "keeping the downloaded release"));
  }
  return {};
}

Result<void> ArchiveFile::append(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = os_->write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno, "writing the download file"));
    }
    // A short write is normal: if 4 of 10 bytes go out, size_ grows by 4 and the loop sends the
    // other 6. After a failure size_ still counts what was written.
    data.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace vantro::update
