#pragma once
// One line per answered request, in the order the answers were sent, flushed at once so a test
// reading the file sees every request that has been answered.
#include <cstdio>
#include <mutex>
#include <string>

namespace demo {

class RequestLog {
 public:
  RequestLog() = default;
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  ~RequestLog();

  // Empty path: log to standard error.
  bool open(const std::string& path);
  void write(const std::string& line);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace demo
