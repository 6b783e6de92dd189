// The module's entry point, which the loader calls when it attaches the
// module to a process and when it detaches it (libloaderapi.h). The attach
// makes the module lock (host/thread_table.h), without which the module does
// not load; the detach deletes it. The threads the module starts are
// drained earlier, when GDI disables the driver (DrvDisableDriver), never
// here, where the loader's lock is held.
#pragma once

#include "windows.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
