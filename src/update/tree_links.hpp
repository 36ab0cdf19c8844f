#pragma once
// Where the symbolic links of an unpacked tree lead once every link on the way is followed, in
// the tree itself: a link is judged by what it reaches, not by its text, so "d/up -> .." makes
// "d/up/../x" climb out of the tree and is caught.
#include <filesystem>

#include "common/error.hpp"

namespace vantro::update {

// Fails for the first link whose target is absolute, climbs above root, runs through more than
// 40 links, or names an entry that is not there (a missing name, or a name below a file). root
// must be a tree nobody else can change while it is checked.
[[nodiscard]] Result<void> check_links_stay_inside(const std::filesystem::path& root);

}  // namespace vantro::update
