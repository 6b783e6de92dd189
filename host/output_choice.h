// Where a print job's PDF file goes when the job's start does not make the
// path itself (the driver's direct mode makes its own):
//  - a document name that begins with ":" names the path after the colon;
//  - otherwise (a job of the suite) the user chooses it in a save dialog.
//    The driver often runs in another session than the user, so the dialog
//    is not shown from here: rundll32.exe runs this module's _Spl64Cast
//    (save_dialog.h) in the printing user's session, given the document name
//    in a shared block of 520 bytes, and writes the chosen path back into
//    the block. Its exit code tells what happened: 0 a path, 1223 cancelled,
//    anything else (or a crash, or no start) a failure, after which the file
//    goes on the user's Desktop under a name of its own: the request makes
//    that file (empty, as the printing user), taking the next free name
//    when another job made the one it found first, and holds it for the
//    job (ClaimOutputReservation).
//
// The block is unnamed; only the system and the printing user may open it,
// and the dialog's process inherits it and no other handle. Every path the
// request answers is a full path (IsFullPath, host/system_path.h).
//
// The dialog's command line, at most 1024 characters:
//   <rundll32> "<module>",_Spl64Cast '<marker>' 0x<buffer> 520 0x<block> <pid>
// rundll32's path is quoted when it holds a blank; the module's always is.
// <marker> is kSaveDialogMarker, <buffer> the low 32 bits of the caller's
// output buffer's address (only informational), <block> the block's handle
// and <pid> the process id given when it is this process's, else
// 4294967295.
#pragma once

#include <string>

#include "common/vl_types.h"
#include "windows.h"

// The marker of the save dialog's command line (32 hexadecimal digits).
extern const char16_t kSaveDialogMarker[];
// The message for the debugger when a file cannot be made (path, error).
extern const char16_t kCreateFailureFormat[];
// The size of the path block in bytes.
constexpr u32 kPathBlockBytes = 520;

// The path for a job rendered by process processId whose document has the
// name (may be null), into output (MAX_PATH characters, always terminated).
// *pathGiven becomes 1 when the name gave the path after a colon (FALSE,
// with output empty and ERROR_FILENAME_EXCED_RANGE, when it does not fit),
// 0 otherwise. FALSE with the last error 1223 when the user cancelled the
// dialog or this module's file is missing; FALSE with another error when no
// path was found (ERROR_BAD_PATHNAME for one that is not a full path).
BOOL RequestOutputPath(DWORD processId, const char16_t* documentName, char16_t* output, u32* pathGiven);

// True once for a path that a request of this process made on the Desktop
// for its job: the file is the job's own, empty, and removed by the job
// unless it is written.
bool ClaimOutputReservation(const char16_t* path);

// The steps of the request that tests see on their own.
// The block: a page-file mapping of kPathBlockBytes, zero-filled, with an
// inheritable handle and a DACL that allows the system and user alone.
HANDLE CreatePathBlock(PSID user);
// The dialog's command line; false (ERROR_OUTOFMEMORY) when it is longer
// than 1024 characters.
bool BuildSaveDialogCommandLine(const char16_t* launcher, const char16_t* module, const void* buffer,
                                HANDLE block, DWORD processId, std::u16string* commandLine);

