#pragma once
// One error type for the whole program. OS and toolkit errors are translated into it only at
// the OS seam or inside a shell, so nothing above those layers sees errno or GError.
#include <cerrno>
#include <expected>
#include <string>
#include <utility>

namespace vantro {

enum class ErrorKind {
  invalid_argument,   // a value the caller passed is malformed
  parse,              // text or bytes that do not have the expected form
  not_found,          // a window, item, file or peer that does not exist
  permission_denied,  // EACCES / EPERM and their kin
  already_exists,
  io,            // other file-system or socket failures
  network,       // connection, TLS, HTTP status
  verification,  // signature or key checks
  unsupported,   // not available on this shell or platform
  platform,      // the window toolkit or engine refused
  cancelled,
};

struct Error {
  ErrorKind kind = ErrorKind::platform;
  std::string message;
  int sys_errno = 0;  // the errno the error came from, 0 when it did not come from a system call

  [[nodiscard]] static Error of(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message), 0};
  }
  // Translates an errno value into the matching kind, keeping the number for callers that
  // must distinguish (for example ENOENT and ECONNREFUSED in the handoff probe).
  [[nodiscard]] static Error from_errno(int err, std::string what);
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error::of(kind, std::move(message)));
}

}  // namespace vantro
