// The registry: keys under five roots, each holding typed values.
//
// Hives are files of the machine folder (ztp_platform_machine.h): one each
// for HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG, and one
// per user under HKEY_USERS, named by the user's SID (S-1-5-21-0-0-0-<uid>;
// S-1-5-18 for root). HKEY_CURRENT_USER is the hive of the calling thread's
// identity, which follows impersonation. A value keeps its type and its
// bytes exactly as they were set: a string without its terminator reads back
// without it, and nothing checks that a value's bytes fit its type.
//
// Key and value names compare without case. With KEY_WOW64_32KEY a key below
// HKEY_LOCAL_MACHINE\Software (or HKEY_CLASSES_ROOT) is found in the 32-bit
// view, under Software\WOW6432Node (WOW6432Node); keys opened from such a key
// stay in that view. A hive file that is not one reads as empty and is never
// written over (ERROR_BADDB). The functions answer a status (ERROR_SUCCESS or
// a Win32 error) and leave the thread's last error alone.
#pragma once

#include "windef.h"
#include "winerror.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)((LONG)0x80000005))

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

// Access rights.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// ERROR_FILE_NOT_FOUND for a key that does not exist.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Creates the missing keys of the path.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM desired, LPSECURITY_ATTRIBUTES securityAttributes, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// The key of the calling thread's identity under HKEY_USERS.
LSTATUS RegOpenCurrentUser(REGSAM desired, PHKEY result);

// *dataSize is the buffer's size in bytes on entry and the value's size on
// return; ERROR_MORE_DATA when the buffer is too small (a null buffer only
// asks for the size and type). ERROR_FILE_NOT_FOUND for a missing value.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes the key (or, with a null subKey, the key's values and subkeys)
// and everything below it.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
