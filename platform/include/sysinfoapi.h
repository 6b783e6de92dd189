// The system's folders and version. This platform presents itself as a
// 64-bit Windows 10 (10.0, build 19045) installed in C:\Windows.
#pragma once

#include "windef.h"
#include "winerror.h"

// The length written without the terminator, or the size needed with it
// when the buffer is too small.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
// 0 with ERROR_CALL_NOT_IMPLEMENTED: this system runs no 32-bit programs.
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size);

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

#define VER_MINORVERSION 0x0000001UL
#define VER_MAJORVERSION 0x0000002UL
#define VER_BUILDNUMBER 0x0000004UL
#define VER_SERVICEPACKMINOR 0x0000010UL
#define VER_SERVICEPACKMAJOR 0x0000020UL

#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
// TRUE when the system meets every condition; FALSE with ERROR_OLD_WIN_VERSION
// when it does not.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInfo, DWORD typeMask, ULONGLONG conditionMask);
