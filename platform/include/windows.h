// The Windows services available to the system on this platform.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winnls.h"
#include "wingdi.h"
#include "winuser.h"
#include "processthreadsapi.h"
#include "securitybaseapi.h"
#include "libloaderapi.h"
#include "sysinfoapi.h"
#include "winreg.h"
#include "memoryapi.h"
#include "commdlg.h"
