#include "host/system_path.h"

#include "windows.h"

std::u16string BuildSystemPath() {
  char16_t folder[MAX_PATH];
  UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);
  if (length == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::u16string(folder, length);
}
