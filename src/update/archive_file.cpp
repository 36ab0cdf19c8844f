#include "update/archive_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantro::update {

Result<ArchiveFile> ArchiveFile::create_in(const std::filesystem::path& dir, OsOps& os) {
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

Result<void> ArchiveFile::append(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = os_->write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno, "writing the download file"));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace vantro::update
