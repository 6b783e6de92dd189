// A library with an entry point: each call is appended to the file that
// ZTP_ENTRY_LOG names ("attach <thread id>", "detach <thread id>"), and the
// attach is refused while ZTP_ENTRY_REFUSE is set. HoldModuleInThread starts
// a thread that holds a reference to the library until the event is set,
// then lets go of it last (FreeLibraryAndExitThread with the code 7).
#include <cstdio>
#include <cstdlib>

#include "windows.h"

namespace {

void Log(const char* what) {
  const char* path = std::getenv("ZTP_ENTRY_LOG");
  if (!path) return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s %u\n", what, static_cast<unsigned>(GetCurrentThreadId()));
    std::fclose(out);
  }
}

struct Hold {
  HANDLE release;
  HMODULE module;
};

DWORD Holder(void* parameter) {
  auto* hold = static_cast<Hold*>(parameter);
  const HMODULE module = hold->module;
  WaitForSingleObject(hold->release, INFINITE);
  delete hold;
  FreeLibraryAndExitThread(module, 7);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    Log("attach");
    return std::getenv("ZTP_ENTRY_REFUSE") ? FALSE : TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) Log("detach");
  return TRUE;
}

// The holding thread's handle, or null.
extern "C" __attribute__((visibility("default"))) HANDLE HoldModuleInThread(HANDLE release, DWORD* threadId) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&Holder)), &module)) {
    return nullptr;
  }
  HANDLE thread = CreateThread(nullptr, 0, &Holder, new Hold{release, module}, 0, threadId);
  if (!thread) FreeLibrary(module);
  return thread;
}
