/*
 * Passes every call straight to the global system call of the same name, so return value and errno
 * reach the caller as the kernel left them. Nothing here retries after EINTR or checks an
 * argument; that stays with the callers. The functions are virtual, so a subclass can replace one
 * call and inherit the real behaviour of the others.
 */
#include "platform/socket_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantro::platform {

int SocketOps::socket(int domain, int type, int protocol) {
  return ::socket(domain, type, protocol);
}
int SocketOps::connect(int fd, const sockaddr* addr, socklen_t len) {
  return ::connect(fd, addr, len);
}
int SocketOps::bind(int fd, const sockaddr* addr, socklen_t len) {
  return ::bind(fd, addr, len);
}
int SocketOps::listen(int fd, int backlog) {
  return ::listen(fd, backlog);
}
int SocketOps::accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
  return ::accept4(fd, addr, len, flags);
}
ssize_t SocketOps::send(int fd, const void* buf, size_t len, int flags) {
  return ::send(fd, buf, len, flags);
}
ssize_t SocketOps::recv(int fd, void* buf, size_t len, int flags) {
  return ::recv(fd, buf, len, flags);
}
int SocketOps::poll(pollfd* fds, nfds_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}
int SocketOps::getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  return ::getsockopt(fd, level, name, value, len);
}
int SocketOps::setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  return ::setsockopt(fd, level, name, value, len);
}
// Not to be repeated after EINTR: Linux has already freed the descriptor, and its number may by
// then belong to another thread's file.
int SocketOps::close(int fd) {
  return ::close(fd);
}
int SocketOps::lstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}
int SocketOps::unlink(const char* path) {
  return ::unlink(path);
}
// Follows symbolic links, where lstat reports the link itself.
int SocketOps::stat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int SocketOps::mkdir(const char* path, mode_t mode) {
  return ::mkdir(path, mode);
}
int SocketOps::chmod(const char* path, mode_t mode) {
  return ::chmod(path, mode);
}

// The mode counts only when flags ask for a file to be created.
int SocketOps::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int SocketOps::fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}
int SocketOps::flock(int fd, int operation) {
  return ::flock(fd, operation);
}

// Built on the first call, which C++ makes thread-safe; it holds no data, so all callers can share
// it.
SocketOps& system_socket_ops() {
  static SocketOps ops;
  return ops;
}

}  // namespace vantro::platform
