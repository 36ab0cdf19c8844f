#pragma once
// Where a restored window goes so that all of it can be seen: inside the work area of the
// monitor it lands on, once its real size is known (a size saved at one scale grows to the
// window's minimum at another).
#include "shell/shell.hpp"

namespace vantro::platform {

// The position nearest to the given one at which a window of the outer size lies wholly in the
// monitor's work area. Along an axis where the window is larger than the work area, it is put
// at the work area's start, so its title bar stays within reach.
shell::PhysicalPosition position_in_work_area(shell::PhysicalPosition position,
                                              shell::PhysicalSize outer,
                                              const shell::Monitor& monitor);

}  // namespace vantro::platform
