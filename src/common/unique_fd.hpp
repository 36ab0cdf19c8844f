#pragma once
// Owns one descriptor and closes it once through an OS seam (any type with int close(int)), so
// tests can see and fail the close. close() is never retried: after EINTR the descriptor is
// already gone on Linux and its number may have been reused.
#include <utility>

namespace vantro {

template <class Ops>
class BasicUniqueFd {
 public:
  BasicUniqueFd() = default;
  BasicUniqueFd(int fd, Ops& ops) : fd_(fd), ops_(&ops) {}
  BasicUniqueFd(BasicUniqueFd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), ops_(other.ops_) {}
  BasicUniqueFd& operator=(BasicUniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      ops_ = other.ops_;
    }
    return *this;
  }
  ~BasicUniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; the result is the close's own, for callers that care (none retry it).
  int reset() {
    if (fd_ < 0) return 0;
    return ops_->close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
  Ops* ops_ = nullptr;
};

}  // namespace vantro
