#pragma once
#include "common/unique_fd.hpp"
#include "platform/socket_ops.hpp"

namespace vantro::platform {

// A descriptor closed through the socket seam.
using UniqueFd = BasicUniqueFd<SocketOps>;

}  // namespace vantro::platform
