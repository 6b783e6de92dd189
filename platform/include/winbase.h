// Win32 kernel services: last error, handles, files, time.
#pragma once

#include "windef.h"
#include "winerror.h"

// Access rights, share modes, dispositions and attributes of CreateFile.
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define TIME_ZONE_ID_INVALID ((DWORD)0xFFFFFFFF)
#define TIME_ZONE_ID_UNKNOWN 0
#define TIME_ZONE_ID_STANDARD 1
#define TIME_ZONE_ID_DAYLIGHT 2

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

// The thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);

// Handles of every kernel object kind.
BOOL CloseHandle(HANDLE handle);

// Files. Paths are Windows paths in UTF-16 (or the ANSI form for the A
// functions); see ztp_platform_paths.h for how they map to the machine.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer,
                      DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL FlushFileBuffers(HANDLE file);
BOOL SetEndOfFile(HANDLE file);
BOOL DeleteFileW(LPCWSTR fileName);
DWORD GetFileAttributesW(LPCWSTR fileName);

// Makes a new empty file "<prefix><XXXX>.tmp" in the folder, its name unique
// there (with unique 0: XXXX is the first of the hexadecimal numbers tried
// that no file has), its path into tempFileName (MAX_PATH characters); up
// to three characters of the prefix are used. The number, or 0 on failure.
// The file is one of the process's temporary files until it is moved,
// replaces another or is deleted: a program's handler of fatal signals
// removes those left (ztp_platform_files.h).
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName);

#define MOVEFILE_REPLACE_EXISTING 0x00000001
// Renames a file in one step. A file at newName is replaced with
// MOVEFILE_REPLACE_EXISTING; without it the move fails with
// ERROR_ALREADY_EXISTS and changes nothing.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
// Puts replacement in the place of replaced in one step; the file that
// results keeps the replaced file's permissions and, where the caller may
// give them, its owner and group. ERROR_FILE_NOT_FOUND (and nothing
// changed) when replaced does not exist. No backup is made: backupFileName
// must be null, and flags are 0.
BOOL ReplaceFileW(LPCWSTR replacedFileName, LPCWSTR replacementFileName, LPCWSTR backupFileName, DWORD flags,
                  LPVOID exclude, LPVOID reserved);

// Time.
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// ---------------------------------------------------------------- processes and threads

#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0UL
#define WAIT_ABANDONED 0x00000080UL
#define WAIT_IO_COMPLETION 0x000000C0UL
#define WAIT_FAILED 0xFFFFFFFFUL
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259UL
#define CREATE_SUSPENDED 0x00000004UL

#define SYNCHRONIZE 0x00100000UL
#define EVENT_MODIFY_STATE 0x0002UL
#define EVENT_ALL_ACCESS 0x001F0003UL

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);

// Threads: the handle is signalled when the thread ends; closing it does not
// end the thread. A thread's end waits for the loader lock (libloaderapi.h).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
// A thread of this process that CreateThread started and that has not
// ended; null (ERROR_INVALID_PARAMETER) for any other id.
HANDLE OpenThread(DWORD desiredAccess, BOOL inheritHandle, DWORD threadId);

// Events. A named event is visible to every process of the same user on
// this machine (of the machine folder, when one is set; see
// ztp_platform_machine.h): one process creates it, another opens it by
// name.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits on events and threads.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Alertable waits also end, with WAIT_IO_COMPLETION, once they have run the
// calls queued to the thread (QueueUserAPC); an alertable wait may name no
// object.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable);
// 0, or WAIT_IO_COMPLETION when an alertable sleep ran queued calls.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// Queues a call to the thread, made when the thread next waits alertably;
// calls that never run go when the thread ends. 0 for a thread that ended
// (ERROR_GEN_FAILURE).
typedef void (*PAPCFUNC)(ULONG_PTR data);
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);

// Critical sections: locks a thread may take again while it holds them
// (each entry is matched by one leave). The spin count is kept as given
// (this platform waits without spinning). Initialising one takes memory: it
// fails with ERROR_NOT_ENOUGH_MEMORY when there is none (see
// ztp_platform_settings.h for how tests make it fail). Entering one that was
// never initialised, or was deleted, is a fault of the caller.
typedef struct _RTL_CRITICAL_SECTION {
  PVOID DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;  // the platform's lock behind it
  ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---------------------------------------------------------------- heap

#define HEAP_NO_SERIALIZE 0x00000001UL
#define HEAP_GENERATE_EXCEPTIONS 0x00000004UL
#define HEAP_ZERO_MEMORY 0x00000008UL
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010UL

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID memory);

// Local memory: blocks of the process heap, as the functions that hand out
// memory for their caller to free with LocalFree allocate it.
typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the block itself when it is not one.
HLOCAL LocalFree(HLOCAL memory);

// ---------------------------------------------------------------- directories and debugging

// The machine's temporary directory in Windows form, ending in a backslash.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryW(LPCWSTR pathName);

// Writes the text to standard error.
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
