// The security an object was created with, as kernel objects keep it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "windows.h"

namespace ztp_platform {

struct ObjectSecurity {
  bool given = false;  // created with a descriptor
  bool daclPresent = false;
  bool nullDacl = false;
  std::vector<std::pair<std::vector<BYTE>, DWORD>> allowed;  // SID, access mask
};

// Reads the descriptor of the attributes (none: default security). FALSE
// with ERROR_INVALID_SECURITY_DESCR (or ERROR_INVALID_ACL) for a descriptor
// that is malformed or holds other than access-allowed entries.
BOOL CaptureSecurity(const SECURITY_ATTRIBUTES* attributes, ObjectSecurity* out);
std::u16string SecurityText(const ObjectSecurity& security);

}  // namespace ztp_platform
