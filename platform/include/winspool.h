// The print spooler's folders. The printer-driver folder of the local
// machine ("Windows x64", the only environment) is the machine folder's
// spool\drivers\x64 (ztp_platform_machine.h), in Windows form; without a
// machine folder, C:\Windows\System32\spool\drivers\x64. The folder need not
// exist.
#pragma once

#include "windef.h"
#include "winerror.h"

// serverName must be null (this machine) and environment null or
// "Windows x64" (ERROR_INVALID_ENVIRONMENT); level must be 1
// (ERROR_INVALID_LEVEL). Sizes are in bytes, the terminator included:
// *needed is always set, and a buffer that is too small gives FALSE with
// ERROR_INSUFFICIENT_BUFFER.
BOOL GetPrinterDriverDirectoryW(LPWSTR serverName, LPWSTR environment, DWORD level, LPBYTE driverDirectory,
                                DWORD bufferSize, LPDWORD needed);
