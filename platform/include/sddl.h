// SIDs as text ("S-1-5-18").
#pragma once

#include "securitybaseapi.h"

// The text, to be freed with LocalFree; ERROR_INVALID_SID for a bad SID.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
// The SID, to be freed with LocalFree; ERROR_INVALID_SID for a bad text.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
