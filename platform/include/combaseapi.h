// COM's base services that the system uses: new GUIDs.
#pragma once

#include "windef.h"
#include "winerror.h"

// A new random GUID (version 4, RFC 4122 variant) from the machine's
// random source; E_FAIL when it cannot be read.
HRESULT CoCreateGuid(GUID* guid);
