// What tests read of the security of kernel objects.
#pragma once

#include <string>

#include "windows.h"

namespace ztp_platform {

// The descriptor an object was created with, in the security descriptor
// definition language's form: "D:(A;;0x10000000;;;S-1-5-18)..." for its
// access-allowed entries, "D:NO_ACCESS_CONTROL" for a NULL DACL, "D:" for an
// empty one, and "" when it was created without a descriptor (or the handle
// names no object that keeps one).
std::u16string ObjectSecurityText(HANDLE object);

}  // namespace ztp_platform
