// Settings of the platform layer that Windows takes from the machine.
#pragma once

#include "windef.h"

namespace ztp_platform {

// Sets the process ANSI code page (GetACP, CP_ACP): 1252 by default, 936 for
// the Chinese form; 65001 (UTF-8) is accepted as newer Windows versions allow
// it. FALSE, with nothing changed, for UTF-7, the pseudo code pages 0 to 3 and
// any code page this platform cannot convert.
BOOL SetAnsiCodePage(UINT codePage);

// Makes the next count calls of InitializeCriticalSectionAndSpinCount in
// this process fail as if memory had run out (0: none fail).
void FailCriticalSectionInitializations(unsigned count);

}  // namespace ztp_platform
