#pragma once
// Where the handoff socket and its lock live: a directory only this user can reach, so that
// another account on the machine can neither take the path first nor be taken by ours.
//
//   $XDG_RUNTIME_DIR/<identifier>/   when XDG_RUNTIME_DIR is usable (absolute, a directory of
//                                    this user that others cannot write) and the socket path
//                                    in it fits a socket address;
//   /tmp/<identifier>-<uid>/         otherwise: made 0700 and checked (a directory, not a
//                                    link, this user's, no access for anyone else) before use.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/socket_ops.hpp"

namespace vantro::platform {

inline constexpr std::string_view kSharedTempDirectory = "/tmp";

struct HandoffDirectoryOptions {
  std::string identifier;
  // The launch's XDG_RUNTIME_DIR (nullopt when unset).
  std::optional<std::string> runtime_directory;
  std::string temp_directory = std::string(kSharedTempDirectory);
  uid_t uid = 0;
  SocketOps* ops = nullptr;  // nullptr: the real system calls
};

// The directory, made if missing. Fails, saying why, when the only candidate left is not a
// private directory of this user; the launch then takes part in no handoff.
[[nodiscard]] Result<std::string> handoff_directory(const HandoffDirectoryOptions& options);

}  // namespace vantro::platform
