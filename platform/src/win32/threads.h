// The threads of this process that CreateThread started, for the process's
// snapshots.
#pragma once

#include <vector>

#include "windef.h"

namespace ztp_platform {

// The ids of those that have not ended, in id order.
std::vector<DWORD> RunningThreadIds();

}  // namespace ztp_platform
