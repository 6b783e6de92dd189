// File mappings: memory that several processes share. A mapping of the page
// file (no file handle) is anonymous memory of the given size, zero-filled;
// its handle can go to a child process (CreateProcessW's handle list), which
// maps the same memory. Named mappings and mappings of files are not
// offered. A mapping keeps the security descriptor it was created with
// (ztp_platform_security.h tells it).
#pragma once

#include "windef.h"
#include "winerror.h"

#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04

#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F

// ERROR_INVALID_PARAMETER for a size of 0 or another protection,
// ERROR_NOT_SUPPORTED for a name or a file.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
// bytes 0 maps to the end. The offset is a multiple of 65536
// (ERROR_MAPPED_ALIGNMENT); a view beyond the mapping's end, or a write view
// of a read-only mapping, gives ERROR_ACCESS_DENIED. The view stays valid
// after the mapping's handle is closed.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes);
// ERROR_INVALID_ADDRESS for an address that begins no view.
BOOL UnmapViewOfFile(LPCVOID address);

// ---------------------------------------------------------------- address queries

#define MEM_COMMIT 0x00001000
#define MEM_IMAGE 0x01000000
#define PAGE_EXECUTE_READ 0x20

typedef struct _MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  WORD PartitionId;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

// Only addresses inside a loaded module (program or library) are known:
// their page, with the module's handle as the allocation base. 0
// (ERROR_INVALID_PARAMETER) for any other address.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
