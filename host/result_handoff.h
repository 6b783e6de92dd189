// Where a finished PDF file goes once the driver has closed it:
//  - a job whose path came from the save dialog (mode 1) is opened in the
//    suite's viewer, "<suite root>\corvale\davera.exe", about two seconds
//    later, unless the printer key's "DisableAutoOpenPdf" is not 0;
//  - a job written into the temporary folder (mode 0) is handed to the
//    suite's cloud service at once;
//  - a job whose name gave the path after ":" is left alone.
//
// Both programs run as the printing user in that user's session (the
// printing process's, user_session.h), never in the driver's own identity,
// from folders that the machine's keys name (a root the user's hive names
// is only used by a process that is that user). A folder that is not known
// starts nothing. Nothing waits for either program, and only a viewer that
// cannot be scheduled is reported, with OutputDebugStringW.
//
// The viewer is started from a thread of its own that sleeps first; it is
// registered in the thread table (thread_table.h), so a module that is
// unloaded during the sleep wakes it and no viewer starts. The viewer gets
// exactly one argument, the output path (quoted when it holds a blank): a
// path that cannot be one argument (a double quote or a control character
// in it, or no room for the quotes) is not handed on.
//
// The command lines:
//   viewer (at most 1024 characters):  <viewer> <path>
//       (<viewer> in double quotes when it holds white space; a root with a
//       double quote starts nothing)
//   cloud service:  "<root>\varuzoruroz.exe" Run /InstanceId:VarUzoruRoz
//       "<root>\qorcloudsvrimp.dll" /run_ztprinter /app_params=<params>
//       /src=ztpdrv /start_from=ztpdrv
// where <root> is the cloud service's folder (GetInstallRoot) and <params>
// the Base64 (base64.h) of the UTF-8 text "/file=<path>" /isFromQor=1
// (the path in double quotes).
#pragma once

#include <string>

#include "common/vl_types.h"
#include "windows.h"

// The printer key's path, and the failure message for the debugger (path
// and last error).
extern const char16_t kPrinterKeyFormat[];
extern const char16_t kOpenFailureFormat[];

// The hand-off of a job's file, rendered by the printing process; it owns
// path, a copy on the process heap (HeapFree), and throws nothing.
void OpenFinishedPdf(u32 pathGiven, u8 mode, char16_t* path, DWORD printingProcessId);

// Schedules the viewer for path. TRUE when the printer key forbids it or
// its thread was started; FALSE with the last error when the thread cannot
// be started (ERROR_FILENAME_EXCED_RANGE for a path that does not fit in
// MAX_PATH with its quotes, ERROR_BAD_PATHNAME for one that cannot be one
// argument, ERROR_NOT_READY when the module's lock was never made).
BOOL OpenResultInViewer(const char16_t* path, DWORD printingProcessId);

// The printer key opened for reading, or 0 when it is absent.
HKEY BuildPrinterKeyPath();

// Writes the message (format with the path and the error) with
// OutputDebugStringW; "DbgPrint crash.\n" when it cannot be formatted.
void ReportOpenFailure(const char16_t* format, const char16_t* path, DWORD error);

// The command lines above; false when the viewer's does not fit in 1024
// characters or its path cannot be made.
bool BuildViewerCommandLine(const char16_t* suiteRoot, const char16_t* quotedPath, std::u16string* line);
std::u16string BuildCloudServiceCommandLine(const std::u16string& root, const char16_t* path);
