// Modules. The system's own libraries (kernel32.dll, user32.dll,
// advapi32.dll, shell32.dll, shlwapi.dll, userenv.dll, psapi.dll and
// wtsapi32.dll) are part of this platform layer and always loaded: a module
// handle of one of them finds its functions by name. Any other library is a
// shared object of the machine, loaded from its path.
#pragma once

#include "windef.h"
#include "winerror.h"

typedef INT_PTR (*FARPROC)();

// A loaded module by file name (directories are not compared, case is not);
// null (ERROR_MOD_NOT_FOUND) when none. Null names the program itself.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// The module's file in Windows form ("C:\..." for a library of the
// machine); null names the program. A path longer than the buffer is cut to
// size - 1 characters and answered with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// Null (ERROR_PROC_NOT_FOUND) when the module has no such function.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
