// Working for the user who prints. The driver runs inside the print spooler
// or the printing application, often as the system account and in another
// session than that user; whatever it starts for the user (the save dialog,
// the viewer) runs in the printing user's session, as that user, with that
// user's environment.
//
// The session is the printing process's (the process that owns the job's
// drawing surface), or the active one when that process has no user's
// session (a service). A process is started there only with the session's
// own user's token: the machine's user-token query, or, when the caller may
// not ask it, the token of that user's shell (explorer.exe) in the session
// after its user was checked, never another account's process that happens
// to run there. The child inherits exactly the handles it is given.
#pragma once

#include "common/vl_types.h"
#include "windows.h"

// Runs the command line in the printing user's session, in the working
// directory, with the handles to inherit (may be none). With wait, blocks
// until the child ends while this thread's messages keep being dispatched
// (a WM_QUIT that arrives meanwhile is posted again afterwards). TRUE when
// the child ran and exited with 0; otherwise FALSE with the child's exit
// code (259 when it was not waited for), or the failure's error, as the last
// error.
BOOL RunInUserSession(char16_t* commandLine, const char16_t* workingDirectory, BOOL wait,
                      DWORD printingProcessId, const HANDLE* inheritedHandles, DWORD inheritedCount);

// CreateProcessW's arguments, in the given session under its user's token
// and on "WinSta0\Default"; without an environment, the user's own.
BOOL CreateProcessInSession(DWORD sessionId, LPCWSTR applicationName, LPWSTR commandLine,
                            LPSECURITY_ATTRIBUTES processAttributes,
                            LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                            DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                            LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);

// The last active session of the enumeration; 0xFFFFFFFF with
// ERROR_NO_SUCH_LOGON_SESSION when none is active (ERROR_INVALID_FUNCTION
// when sessions cannot be enumerated at all).
DWORD GetActiveSessionId();
// The session to work in for a print job rendered by that process.
DWORD GetPrintingSessionId(DWORD printingProcessId);

// The session's user's token (close it), or null with the last error.
HANDLE QuerySessionUserToken(DWORD sessionId);
// The token of an explorer.exe in the caller's session that runs as the
// session's user, or INVALID_HANDLE_VALUE.
HANDLE FindExplorerTokenInSession();

// Makes the calling thread act as the session's user when the process is
// another user: *impersonating becomes 1 when it started impersonating, and
// the caller ends that with RevertToSelf. FALSE (the caller must not do the
// work) when the thread cannot be made to act as that user.
BOOL ImpersonateSessionUser(BYTE* impersonating);
// The same for the user of the session that prints the job rendered by that
// process (GetPrintingSessionId): files the user named are opened as that
// user.
BOOL ImpersonatePrintingUser(DWORD printingProcessId, BYTE* impersonating);
// Runs work as that user (the thread's own identity when the process is
// that user), keeping the last error work left; false, with work not done
// and ERROR_ACCESS_DENIED, when the thread cannot act as that user.
template <class Work>
bool AsPrintingUser(DWORD printingProcessId, Work&& work) {
  BYTE impersonating = 0;
  if (!ImpersonatePrintingUser(printingProcessId, &impersonating)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  work();
  const DWORD error = GetLastError();
  if (impersonating) RevertToSelf();
  SetLastError(error);
  return true;
}

// Windows 6.0 or later; asked once per process.
bool CheckWindowsVersion();
// An entry point of a system library (already loaded, or loaded from the
// system folder); null when there is none.
FARPROC LoadSystemLibrary(const char16_t* libraryFileName, const char* entryName);
