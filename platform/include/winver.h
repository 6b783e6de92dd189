// File versions (version.dll). A program or library of this machine carries
// its version in an ELF section named ".ztp_version" that holds one
// VS_FIXEDFILEINFO (its signature first); the version block these functions
// hand out is that structure, and VerQueryValueW finds it under "\".
#pragma once

#include "windef.h"
#include "winerror.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDUL

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// The size of the file's version block; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND
// for a file without one (ERROR_FILE_NOT_FOUND for a missing file).
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// Only the root block "\" (the VS_FIXEDFILEINFO).
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
