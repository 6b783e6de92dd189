// The environment a user's processes start with.
#pragma once

#include "windef.h"

// A UTF-16 environment block ("name=value" strings, an empty one last) for
// the token's user: HOME, LOGNAME, USER, SHELL and PATH from the user's
// account, XDG_RUNTIME_DIR when the user has one, and the machine folder
// (ztp_platform_machine.h); with inherit, the calling process's variables
// that these do not replace come too. Freed with DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL DestroyEnvironmentBlock(LPVOID environment);
