// What the loader shares with the threads of the platform layer.
#pragma once

#include <mutex>

#include "windows.h"

namespace ztp_platform {

// The loader lock: held while a module's entry point runs and while the
// loader's records change. A thread's end passes through it, as Windows
// tells the loaded modules of a thread's end under its loader lock: a
// module's entry that waits for a thread to end waits in vain.
std::recursive_mutex& LoaderLock();

// Thrown by FreeLibraryAndExitThread and caught where CreateThread's thread
// began: the thread's frames are left (the module is still loaded), then
// the module is freed and the thread ends with the code.
struct ThreadExit {
  HMODULE module;
  DWORD exitCode;
};

}  // namespace ztp_platform
