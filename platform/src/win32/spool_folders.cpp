// The print spooler's folders.
#include <cstring>
#include <string>

#include "winspool.h"
#include "windows.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

BOOL GetPrinterDriverDirectoryW(LPWSTR serverName, LPWSTR environment, DWORD level, LPBYTE driverDirectory,
                                DWORD bufferSize, LPDWORD needed) {
  if (serverName && *serverName) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  if (environment && *environment && std::u16string_view(environment) != u"Windows x64") {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const std::string machine = ztp_platform::MachineFolder();
  const std::u16string folder = machine.empty() ? std::u16string(u"C:\\Windows\\System32\\spool\\drivers\\x64")
                                                : ztp_platform::WindowsPathOf(machine + "/spool/drivers/x64");
  const DWORD bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR));
  if (needed) *needed = bytes;
  if (!driverDirectory || bufferSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(driverDirectory, folder.c_str(), bytes);
  return TRUE;
}
