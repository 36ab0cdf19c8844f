#pragma once
// The thin seam between the handoff and the socket system calls. Production code uses
// system_socket_ops(); tests wrap it to inject EINTR, short writes and failures. Each member
// has the system call's own contract (return value and errno).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace vantro::platform {

class SocketOps {
 public:
  virtual ~SocketOps() = default;
  virtual int socket(int domain, int type, int protocol);
  virtual int connect(int fd, const sockaddr* addr, socklen_t len);
  virtual int bind(int fd, const sockaddr* addr, socklen_t len);
  virtual int listen(int fd, int backlog);
  virtual int accept4(int fd, sockaddr* addr, socklen_t* len, int flags);
  virtual ssize_t send(int fd, const void* buf, size_t len, int flags);
  virtual ssize_t recv(int fd, void* buf, size_t len, int flags);
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms);
  virtual int getsockopt(int fd, int level, int name, void* value, socklen_t* len);
  virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t len);
  virtual int close(int fd);
  virtual int lstat(const char* path, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  // The private directory the socket and its lock live in.
  virtual int mkdir(const char* path, mode_t mode);
  virtual int unlink(const char* path);
  virtual int chmod(const char* path, mode_t mode);
  // The lock file that serialises simultaneous launches.
  virtual int open(const char* path, int flags, mode_t mode);
  virtual int fstat(int fd, struct stat* st);
  virtual int flock(int fd, int operation);
};

// The real system calls.
SocketOps& system_socket_ops();

}  // namespace vantro::platform
