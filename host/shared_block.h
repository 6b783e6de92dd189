// Blocks of shared memory that the module hands to a program it starts:
// the save dialog's path block and the report sender's text. A block is an
// unnamed page-file mapping whose handle the program inherits; its
// descriptor lets the system and one user open it, and nobody else (never a
// NULL DACL, which would let anyone).
#pragma once

#include "common/vl_types.h"
#include "windows.h"

// A zero-filled block of bytes with an inheritable handle, open to the
// system (all rights) and user (reading and writing). Null with the last
// error; ERROR_INVALID_PARAMETER for no user.
HANDLE CreateSharedBlock(PSID user, DWORD bytes);
