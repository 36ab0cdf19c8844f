#pragma once
// What the privileged helper does with an unpacked release: it trusts nothing the user who
// unpacked it can still change. It copies the tree into a staging folder of its own beside the
// installed directory (same volume, so the exchange is one rename), checks that copy, gives it
// the installed directory's owner and exchanges it with the installed directory.
#include <sys/types.h>

#include <filesystem>

#include "common/error.hpp"

namespace vantro::update {

struct StagedExchange {
  std::filesystem::path source;     // the unpacked release, the caller's
  std::filesystem::path target;     // the directory to replace, as the caller names it
  std::filesystem::path installed;  // the directory the helper itself is installed in
  uid_t caller = 0;                 // who asked: every entry of the source must be theirs
};

// The staging folder's name prefix, in the installed directory's parent.
inline constexpr const char* kStagingPrefix = ".vantro-update-stage-";

// Refuses a target other than the installed directory, a source entry that is not the caller's
// or is neither a regular file, a folder nor a link that stays inside the tree, and a copy
// without this application's marker (the installed directory's own). On success the installed
// directory holds the copy, the old tree is removed and the directory's time is renewed so the
// desktop notices the change. The staging folder never outlives the call.
Result<void> stage_and_exchange(const StagedExchange& request);

// The directory holding the running executable, links resolved (/proc/self/exe).
Result<std::filesystem::path> own_directory();

}  // namespace vantro::update
