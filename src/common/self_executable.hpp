#pragma once
// The running program's own file, as the kernel names it. Once that file has been replaced or
// removed the name is the old one (the kernel appends " (deleted)"), so a caller that must find
// the program as it was launched records this at start-up.
#include <filesystem>

#include "common/error.hpp"

namespace vantro {

[[nodiscard]] Result<std::filesystem::path> self_executable();

}  // namespace vantro
