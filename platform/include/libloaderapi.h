// Modules. The system's own libraries (kernel32.dll, user32.dll,
// advapi32.dll, shell32.dll, shlwapi.dll, userenv.dll, psapi.dll and
// wtsapi32.dll) are part of this platform layer and always loaded: a module
// handle of one of them finds its functions by name. Any other library is a
// shared object of the machine, loaded from its path.
//
// A library's entry point is the function it exports as DllMain. The loader
// calls it, holding its lock, with DLL_PROCESS_ATTACH when the library is
// loaded (a FALSE answer is told DLL_PROCESS_DETACH at once, the library is
// unloaded and LoadLibraryW answers null with ERROR_DLL_INIT_FAILED), and
// with DLL_PROCESS_DETACH when FreeLibrary drops its last reference. Threads
// are not announced, and a library still loaded when the process ends is
// not told.
#pragma once

#include "windef.h"
#include "winerror.h"

typedef INT_PTR (*FARPROC)();

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002UL
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004UL

// A loaded module by file name (directories are not compared, case is not);
// null (ERROR_MOD_NOT_FOUND) when none. Null names the program itself.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE LoadLibraryW(LPCWSTR fileName);
// A library the loader did not load (the program, a library the program
// was linked with) stays loaded.
BOOL FreeLibrary(HMODULE module);
// The module by name or, with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, the
// one holding the address; a reference is taken (matched by FreeLibrary)
// unless GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// Ends the calling thread with the code and then drops a reference to the
// module, so a thread running a module's code can let go of the module
// last. Only on a thread that CreateThread started; it never returns.
[[noreturn]] void FreeLibraryAndExitThread(HMODULE module, DWORD exitCode);
// The module's file in Windows form ("C:\..." for a library of the
// machine); null names the program. A path longer than the buffer is cut to
// size - 1 characters and answered with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// Null (ERROR_PROC_NOT_FOUND) when the module has no such function.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
