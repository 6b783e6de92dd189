// Processes and the tokens of processes and threads.
//
// A process handle names a process of the machine (through a pidfd, so it
// stays the same process however its id is reused) or of the machine model
// a test installed (ztp_platform_sessions.h). A child process runs with the
// environment and working directory given, and, started with a user's token
// (CreateProcessAsUserW), as that user: that needs root on this platform.
//
// Handles a child inherits: none unless inheritHandles is TRUE, and then
// exactly those of a PROC_THREAD_ATTRIBUTE_HANDLE_LIST (start-up information
// with EXTENDED_STARTUPINFO_PRESENT), plus the standard handles of
// STARTF_USESTDHANDLES (and the pipe through which its exit code comes
// back, see ExitProcess). Only objects backed by a file of the machine can
// cross into another process; a list that names another fails the creation
// with ERROR_NOT_SUPPORTED. The child's platform layer finds them under the
// same handle values.
#pragma once

#include "windef.h"
#include "winerror.h"

#define PROCESS_TERMINATE 0x0001UL
#define PROCESS_QUERY_INFORMATION 0x0400UL
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000UL
#define PROCESS_ALL_ACCESS 0x001FFFFFUL

#define CREATE_UNICODE_ENVIRONMENT 0x00000400UL
#define EXTENDED_STARTUPINFO_PRESENT 0x00080000UL
#define CREATE_DEFAULT_ERROR_MODE 0x04000000UL
#define CREATE_NO_WINDOW 0x08000000UL

#define STARTF_USESHOWWINDOW 0x00000001UL
#define STARTF_USESTDHANDLES 0x00000100UL

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROC_THREAD_ATTRIBUTE_LIST* LPPROC_THREAD_ATTRIBUTE_LIST;

typedef struct _STARTUPINFOEXW {
  STARTUPINFOW StartupInfo;
  LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
} STARTUPINFOEXW, *LPSTARTUPINFOEXW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The one attribute this platform knows: an array of HANDLE.
#define PROC_THREAD_ATTRIBUTE_HANDLE_LIST 0x00020002UL

// With a null list: FALSE, ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                                       SIZE_T* size);
// Keeps value (which must outlive the creation) under the attribute.
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                               PVOID value, SIZE_T size, PVOID previousValue, SIZE_T* returnSize);
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list);

// The command line is split as Windows splits it; without an application
// name its first part is the program, looked up on PATH when it has no
// directory. The child's main thread handle waits like its process handle.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                          DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);

// Ends the process. Its whole 32-bit exit code reaches a parent that
// started it through this platform (the machine keeps only the low byte).
[[noreturn]] void ExitProcess(UINT exitCode);

// The command line the process was started with: exactly as the parent
// gave it to CreateProcessW, or made from the arguments when the parent was
// not a program of this platform.
LPWSTR GetCommandLineW();

// Pseudo handles of the calling process and thread (never closed).
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
// ERROR_INVALID_PARAMETER for an id that names no process; ERROR_ACCESS_DENIED
// for more than PROCESS_QUERY_LIMITED_INFORMATION on another user's process
// (unless the caller is root).
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
DWORD GetProcessId(HANDLE process);
// STILL_ACTIVE while the process runs. Only a child's exit code is known
// (its whole code when it ended with ExitProcess, else its exit status);
// another process that ended answers 0.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
BOOL IsWow64Process(HANDLE process, BOOL* wow64Process);

// Tokens: who a process runs as, in which session.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// The calling thread's impersonation token; ERROR_NO_TOKEN when it has none.
BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, HANDLE* token);
