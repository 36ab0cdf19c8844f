#pragma once
// The system calls behind the window-state file, behind one seam so tests can make a write die
// half-way, fill the disk or refuse the rename. Each member has the system call's contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace vantro::platform {

class StateFileOps {
 public:
  virtual ~StateFileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
};

// The real calls; shared, stateless.
StateFileOps& system_state_file_ops();

}  // namespace vantro::platform
