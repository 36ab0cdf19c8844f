#pragma once
// The system calls the installer depends on, behind one small interface so tests can make any
// of them fail (EXDEV, EACCES, EINVAL, ENOSPC, ...) without touching the real file system's
// permissions. Every call has the POSIX contract: -1 (or nullptr) and errno on failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "common/unique_fd.hpp"

namespace vantro::update {

class OsOps {
 public:
  virtual ~OsOps() = default;

  virtual int stat(const char* path, struct ::stat* out);
  virtual int lstat(const char* path, struct ::stat* out);
  // access(2) with the real user's rights: may this process write there?
  virtual int access(const char* path, int mode);
  virtual char* mkdtemp(char* tmpl);
  virtual int chmod(const char* path, mode_t mode);
  virtual int rename(const char* from, const char* to);
  // renameat2 with RENAME_EXCHANGE: both paths must exist; swapped atomically.
  virtual int exchange(const char* a, const char* b);

  // Descriptor-relative calls the extraction writes through.
  virtual int openat(int dirfd, const char* name, int flags, mode_t mode);
  virtual int mkdirat(int dirfd, const char* name, mode_t mode);
  virtual int symlinkat(const char* target, int dirfd, const char* name);
  virtual int linkat(int olddirfd, const char* oldname, int newdirfd, const char* newname);
  virtual int unlinkat(int dirfd, const char* name, int flags);
  virtual int fstatat(int dirfd, const char* name, struct ::stat* out, int flags);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchmodat(int dirfd, const char* name, mode_t mode);
  virtual int futimens(int fd, const struct timespec times[2]);
  virtual int utimensat(int dirfd, const char* name, const struct timespec times[2], int flags);
  virtual int close(int fd);
};

// The real calls; shared, stateless.
OsOps& system_os();

// A descriptor closed through the OS seam.
using UniqueFd = BasicUniqueFd<OsOps>;

}  // namespace vantro::update
