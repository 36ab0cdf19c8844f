/*
 * Appends lines to a named file or standard error, one writer at a time.
 */
#include "request_log.hpp"

namespace demo {

RequestLog::~RequestLog() {
  // Standard error belongs to the whole process, so it stays open.
  if (file_ && file_ != stderr) std::fclose(file_);
}

bool RequestLog::open(const std::string& path) {
  if (path.empty()) {
    file_ = stderr;
    return true;
  }
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void RequestLog::write(const std::string& line) {
  std::lock_guard lock(mutex_);
  // Lines are dropped until open succeeds.
  if (!file_) return;
  std::fputs(line.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace demo
