// Reading the registry: key paths, the session user's hive, typed value
// readers. The system reads registry values and never writes any.
//
// A key path is a wide string of "\"-separated parts whose first part is a
// root's whole name ("HKEY_USERS", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", without regard to case) or
// "\\.\", which names the hive of a session's user: the driver often runs as
// the system account, whose own HKEY_CURRENT_USER is not the printing
// user's. That user is the one the session's token names, looked up afresh
// for every path.
//
// Readers answer null, 0, FALSE or an empty string on failure and leave the
// registry's status (or the failure's error) as the thread's last error;
// none throws. Strings and SIDs they hand out are on the process heap
// (HeapFree).
#pragma once

#include <string>

#include "common/vl_types.h"
#include "windows.h"

// The session whose user "\\.\" names when no other is given.
constexpr DWORD kActiveUserSession = 0xFFFFFFFFu;

// "\\.\rest" as "HKEY_USERS\<SID>\rest" (one "\" after the SID, whether or
// not rest begins with one). Null with ERROR_INVALID_PARAMETER for a path
// without the prefix, ERROR_OUTOFMEMORY when memory runs out, or the error
// of finding the session's user.
char16_t* MapUserHiveKeyPath(const char16_t* keyPath, DWORD sessionId = kActiveUserSession);
// The SID of the session's user, from the session's token; null when the
// session has no user (or none is active).
PSID GetSessionUserSid(DWORD sessionId = kActiveUserSession);
// Its "S-1-..." form.
char16_t* SidToString(DWORD sessionId = kActiveUserSession);

// The root a key path begins with, and in *subKey where the rest begins
// (after the "\"). Null with ERROR_INVALID_PARAMETER for an empty path,
// ERROR_PATH_NOT_FOUND for a first part that is not a root's whole name.
HKEY SplitRootKey(const char16_t* keyPath, const char16_t** subKey);

// A "\\.\" key path opened for access (0 when it is not one). The status
// becomes the last error.
HKEY OpenRegistryKeyPath(const char16_t* keyPath, REGSAM access, DWORD sessionId = kActiveUserSession);
// A key path of a root opened, or created, for access.
HKEY OpenRegistryKeyByPath(const char16_t* keyPath, REGSAM access);
HKEY CreateRegistryKeyByPath(const char16_t* keyPath, REGSAM access, LPSECURITY_ATTRIBUTES attributes);
void CloseRegistryKey(HKEY key);

// A REG_DWORD value; FALSE with ERROR_UNSUPPORTED_TYPE for another type.
BOOL ReadRegistryDword(HKEY key, const char16_t* valueName, DWORD* value);
// A REG_SZ, REG_EXPAND_SZ or REG_LINK value, always terminated (also when
// the stored value is not); null with ERROR_UNSUPPORTED_TYPE for another
// type.
char16_t* ReadRegistryString(HKEY key, const char16_t* valueName);
// A REG_SZ or REG_EXPAND_SZ value of root\subKey, the 32-bit view first and
// then the 64-bit one, into buffer (MAX_PATH characters, always
// terminated). S_OK, or E_FAIL with the buffer empty.
HRESULT ReadRegistryStringValue(HKEY root, const char16_t* subKey, const char16_t* valueName,
                                char16_t* buffer);
// The value from the user's hive (the session user's with sessionUser,
// else the caller's HKEY_CURRENT_USER), or from HKEY_LOCAL_MACHINE when the
// user's hive has none or an empty one. Empty when neither has it.
std::u16string ReadUserThenMachineString(const char16_t* subKey, const char16_t* valueName, bool sessionUser,
                                         DWORD sessionId = kActiveUserSession);
// HKEY_USERS\<SID> of the session's user for reading, opened once for each
// user and kept for the process's life (not to be closed); 0 when the
// session has no user.
HKEY OpenCurrentUserKey(DWORD sessionId = kActiveUserSession);

// Whether this process runs as the session's user (false when that cannot
// be told).
bool RunsAsSessionUser(DWORD sessionId = kActiveUserSession);
