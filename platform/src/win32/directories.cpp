// The temporary path, directories and debug output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "win32/errno_map.h"
#include "win32/user_folders.h"
#include "windows.h"
#include "ztp_platform_paths.h"

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  // The user's own temporary folder, as on Windows; in Windows form
  // ("C:\tmp\ztp-1000\"), which the file layer maps back.
  std::string dir = ztp_platform::UserTempFolder();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::u16string wide = ztp_platform::WindowsPathOf(dir);
  if (wide.back() != u'\\') wide += u'\\';
  const DWORD length = static_cast<DWORD>(wide.size());
  if (!buffer || bufferLength < length + 1) {
    if (!buffer && bufferLength != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return length + 1;
  }
  for (DWORD i = 0; i < length; ++i) buffer[i] = wide[i];
  buffer[length] = 0;
  return length;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  std::string path = ztp_platform::MachinePathW(pathName);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::mkdir(path.c_str(), 0777) == 0) return TRUE;
  switch (errno) {
    case EEXIST: SetLastError(ERROR_ALREADY_EXISTS); break;
    case ENOENT: SetLastError(ERROR_PATH_NOT_FOUND); break;
    default: SetLastError(ztp_platform::Win32ErrorFromErrno(errno)); break;
  }
  return FALSE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  std::string path = ztp_platform::MachinePathW(pathName);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::rmdir(path.c_str()) == 0) return TRUE;
  return ztp_platform::FailFromErrno();
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  std::string utf8 = ztp_platform::WideToUtf8(text, ztp_platform::WideLength(text));
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}
