// Snapshots of the processes and of this process's threads.
#pragma once

#include "windef.h"
#include "winerror.h"

#define TH32CS_SNAPPROCESS 0x00000002UL
#define TH32CS_SNAPTHREAD 0x00000004UL

typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];  // the image's file name, without directory
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

typedef struct tagTHREADENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ThreadID;
  DWORD th32OwnerProcessID;
  LONG tpBasePri;
  LONG tpDeltaPri;
  DWORD dwFlags;
} THREADENTRY32, *LPTHREADENTRY32;

// TH32CS_SNAPPROCESS, TH32CS_SNAPTHREAD or both; INVALID_HANDLE_VALUE
// (ERROR_INVALID_PARAMETER) for anything else. The threads are those of
// this process that CreateThread started and that have not ended (the
// process's first thread and the platform's own are not listed).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// dwSize must be the structure's size (ERROR_BAD_LENGTH); the end of the
// snapshot gives FALSE with ERROR_NO_MORE_FILES.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Thread32First(HANDLE snapshot, LPTHREADENTRY32 entry);
BOOL Thread32Next(HANDLE snapshot, LPTHREADENTRY32 entry);
