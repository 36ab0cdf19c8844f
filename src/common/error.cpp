/*
 * Maps an errno value to an ErrorKind and appends the system's description to the caller's text;
 * values without a case of their own stay ErrorKind::io.
 */
#include "common/error.hpp"

#include <cstring>

namespace vantro {

Error Error::from_errno(int err, std::string what) {
  ErrorKind kind = ErrorKind::io;
  switch (err) {
    case EACCES:
    case EPERM:
      kind = ErrorKind::permission_denied;
      break;
    case ENOENT:
      kind = ErrorKind::not_found;
      break;
    case EEXIST:
    case ENOTEMPTY:
      kind = ErrorKind::already_exists;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      kind = ErrorKind::invalid_argument;
      break;
    default:
      break;
  }
  // ENOENT with "open x" gives "open x: No such file or directory".
  what += ": ";
  what += std::strerror(err);
  return Error{kind, std::move(what), err};
}

}  // namespace vantro
