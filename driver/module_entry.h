// The module's entry point, which the loader calls when it attaches the
// module to a process and when it detaches it (libloaderapi.h). The attach
// makes the module lock (host/thread_table.h), without which the module does
// not load. The detach drains the table of the threads waiting to start the
// viewer, so that none of them starts one once the module is gone, and then
// deletes the lock. GDI disables the driver (DrvDisableDriver) only when it
// unloads it, but another host may disable it after each job: the drain
// waits for the module's unload, which ends every job of the process.
#pragma once

#include "windows.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
