// Shell object services: unique file names.
#pragma once

#include "windef.h"
#include "winerror.h"

// A name that does not exist yet, made from path: path itself when no file
// or folder has it, else its stem followed by " (2)", " (3)", ... (the first
// free one, up to " (9999)") and its extension. shortName and fileSpec
// must be null. FALSE, with unique empty, when no free name fits in
// MAX_PATH.
BOOL PathYetAnotherMakeUniqueName(LPWSTR unique, LPCWSTR path, LPCWSTR shortName, LPCWSTR fileSpec);
