// Where a job's PDF file goes and how it is opened and, when the job does
// not end as printed, removed.
//
// A job in the direct mode writes into a folder of its own under the
// temporary directory, named by the local time to the millisecond
// (YYYYMMDDhhmmssmmm); a folder that exists already is never used: the next
// free name with "-1", "-2", ... after it is. Its file is created new there.
// A job in the chosen mode writes the path host integration gave (a save
// dialog, the Desktop, or the document name after ":"): only a full path
// (IsFullPath, host/system_path.h), as the user who prints (failing when
// the driver cannot act as that user). No job destroys a file that was
// there: it writes a new hidden file beside the path (".zt<XXXX>.tmp", a
// temporary file of the process, GetTempFileNameW), which takes the path's
// place in one step once the job has succeeded, keeping the permissions of
// a file it replaces; a job that fails removes only that new file. A path
// that names a folder, or a file the user may not write, is refused. The empty file
// host integration made on the Desktop for the job is the job's own: the job
// writes it and removes it when it fails.
//
// A file that cannot be made is named to the debugger (OutputDebugStringW).
//
// Paths hold at most MAX_PATH characters with the terminator. A file name
// that does not fit beside its folder loses characters at the end of its
// stem; its ".pdf" and the folder stay whole.
#pragma once

#include "common/vl_types.h"
#include "windows.h"

// Makes the job's folder under tempPath (which ends in a backslash) for the
// time now: TRUE with folder (MAX_PATH characters) set, else FALSE.
BOOL MakeFreshOutputFolder(const char16_t* tempPath, const SYSTEMTIME& now, char16_t* folder);

// folder + "\" + fileName into path (MAX_PATH characters), the stem of a
// file name ending in ".pdf" shortened to fit. FALSE when not even one
// character of the stem fits.
BOOL JoinOutputPath(const char16_t* folder, const char16_t* fileName, char16_t* path);

// The file a job writes for path, whose own path goes into written
// (MAX_PATH characters): mode 0 a new file in the job's own folder, mode 1
// (as printingProcessId's user) the job's own Desktop file or a new file
// beside path; written is path itself in the first two cases.
// INVALID_HANDLE_VALUE on failure.
HANDLE OpenJobOutputFile(const char16_t* path, u8 mode, DWORD printingProcessId, char16_t* written);

// Puts the finished file written in path's place (nothing to do when they
// are one). FALSE, with written removed, when it cannot.
BOOL PlaceJobOutputFile(const char16_t* path, const char16_t* written, DWORD printingProcessId);

// Removes what OpenJobOutputFile made: the file written, and in mode 0 its
// folder.
void RemoveJobOutputFile(const char16_t* written, u8 mode, DWORD printingProcessId);
// Removes the folder of a mode-0 path when it is empty (no file was made).
void RemoveJobOutputFolder(const char16_t* path);
