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

// OSVERSIONINFOW is the head of OSVERSIONINFOEXW; dwOSVersionInfoSize says
// which one the caller gives (ERROR_INSUFFICIENT_BUFFER for another size).
// The service-pack text is empty.
typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

#define VER_PLATFORM_WIN32_NT 2

BOOL GetVersionExW(LPOSVERSIONINFOW versionInfo);

// The processor and memory of the machine as a native program sees them.
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

void GetNativeSystemInfo(LPSYSTEM_INFO systemInfo);

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
// TRUE when the system meets every condition; FALSE with ERROR_OLD_WIN_VERSION
// when it does not.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInfo, DWORD typeMask, ULONGLONG conditionMask);
