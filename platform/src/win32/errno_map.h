// The Win32 error that stands for a POSIX errno value.
#pragma once

#include "windef.h"

namespace ztp_platform {

DWORD Win32ErrorFromErrno(int error);

// Sets the thread's last error from errno and returns FALSE.
BOOL FailFromErrno();

}  // namespace ztp_platform
