/*
 * Forwards file operations unchanged to the system's own functions, leaving errno, EINTR and short
 * writes for the callers' loops to handle.
 */
#include "platform/window_state/state_file_ops.hpp"

#include <unistd.h>

#include <cstdio>

namespace vantro::platform {

// Without the leading :: the name would find this member and recurse.
int StateFileOps::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
ssize_t StateFileOps::read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}
ssize_t StateFileOps::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int StateFileOps::fsync(int fd) {
  return ::fsync(fd);
}
int StateFileOps::close(int fd) {
  return ::close(fd);
}
int StateFileOps::mkdir(const char* path, mode_t mode) {
  return ::mkdir(path, mode);
}
int StateFileOps::rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int StateFileOps::unlink(const char* path) {
  return ::unlink(path);
}

// Built on first call, so static initialisers elsewhere can use it.
StateFileOps& system_state_file_ops() {
  static StateFileOps ops;
  return ops;
}

}  // namespace vantro::platform
