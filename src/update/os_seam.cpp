/*
 * Forwards the installer's file-system calls to the C library functions behind them, passing
 * results and errno through unchanged. Callers work on an OsOps reference: system_os() hands out
 * the one shared instance with the real calls, and a subclass can override single calls and
 * inherit the rest. Nothing here retries, so an EINTR or a short write is left to the caller.
 */
#include "update/os_seam.hpp"

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#ifndef RENAME_EXCHANGE
// For headers that do not define it: 1 << 1 is 2, the kernel's value for the flag.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace vantro::update {

int OsOps::stat(const char* path, struct ::stat* out) {
  return ::stat(path, out);
}
int OsOps::access(const char* path, int mode) {
  return ::access(path, mode);
}
int OsOps::lstat(const char* path, struct ::stat* out) {
  return ::lstat(path, out);
}
// Writes the chosen name over the template, so tmpl must be a writable buffer ending in XXXXXX.
char* OsOps::mkdtemp(char* tmpl) {
  return ::mkdtemp(tmpl);
}
int OsOps::chmod(const char* path, mode_t mode) {
  return ::chmod(path, mode);
}
int OsOps::rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int OsOps::exchange(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
int OsOps::openat(int dirfd, const char* name, int flags, mode_t mode) {
  return ::openat(dirfd, name, flags, mode);
}
int OsOps::mkdirat(int dirfd, const char* name, mode_t mode) {
  return ::mkdirat(dirfd, name, mode);
}
int OsOps::symlinkat(const char* target, int dirfd, const char* name) {
  return ::symlinkat(target, dirfd, name);
}
int OsOps::linkat(int olddirfd, const char* oldname, int newdirfd, const char* newname) {
  // No AT_SYMLINK_FOLLOW: a link to a symbolic link links the link itself, never its target.
  return ::linkat(olddirfd, oldname, newdirfd, newname, 0);
}
int OsOps::unlinkat(int dirfd, const char* name, int flags) {
  return ::unlinkat(dirfd, name, flags);
}
int OsOps::fstatat(int dirfd, const char* name, struct ::stat* out, int flags) {
  return ::fstatat(dirfd, name, out, flags);
}
ssize_t OsOps::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int OsOps::fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}
// With flags 0 a name that is a symbolic link is followed, so the mode of its target changes.
int OsOps::fchmodat(int dirfd, const char* name, mode_t mode) {
  return ::fchmodat(dirfd, name, mode, 0);
}
int OsOps::futimens(int fd, const struct timespec times[2]) {
  return ::futimens(fd, times);
}
int OsOps::utimensat(int dirfd, const char* name, const struct timespec times[2], int flags) {
  return ::utimensat(dirfd, name, times, flags);
}
int OsOps::close(int fd) {
  return ::close(fd);
}

OsOps& system_os() {
  static OsOps os;
  return os;
}

}  // namespace vantro::update
