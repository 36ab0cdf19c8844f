#pragma once
// Owns one descriptor and closes it once through the socket seam. close() is never retried:
// after EINTR the descriptor is already gone on Linux and may have been reused.
#include <utility>

#include "platform/socket_ops.hpp"

namespace vantro::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(int fd, SocketOps& ops) : fd_(fd), ops_(&ops) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)), ops_(other.ops_) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      ops_ = other.ops_;
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; the result is the close's own, for callers that care (none retry it).
  int reset() {
    if (fd_ < 0) return 0;
    int rc = ops_->close(std::exchange(fd_, -1));
    return rc;
  }

 private:
  int fd_ = -1;
  SocketOps* ops_ = nullptr;
};

}  // namespace vantro::platform
