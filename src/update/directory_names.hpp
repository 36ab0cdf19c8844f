#pragma once
// The names in a directory given by its descriptor, for the walks that judge a tree by
// descriptors (never by joined path strings).
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantro::update {

// The names in the directory fd ("." and ".." left out), read through a copy of the descriptor
// from the start; `where` names the directory in the error.
[[nodiscard]] Result<std::vector<std::string>> directory_names(int fd, const std::string& where);

}  // namespace vantro::update
