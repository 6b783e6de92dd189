#include "host/shared_block.h"

namespace {

// A descriptor that lets the system and the user, and nobody else, open
// the block.
struct BlockSecurity {
  BYTE system[SECURITY_MAX_SID_SIZE];
  alignas(8) BYTE acl[256];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;

  bool Build(PSID user) {
    DWORD systemSize = sizeof system;
    auto* list = reinterpret_cast<PACL>(acl);
    if (!user || !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) ||
        !InitializeAcl(list, sizeof acl, ACL_REVISION) ||
        !AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, system) ||
        !AddAccessAllowedAce(list, ACL_REVISION, FILE_MAP_READ | FILE_MAP_WRITE, user) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE)) {
      if (!user) SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    attributes = SECURITY_ATTRIBUTES{sizeof attributes, &descriptor, TRUE};
    return true;
  }
};

}  // namespace

HANDLE CreateSharedBlock(PSID user, DWORD bytes) {
  BlockSecurity security;
  if (!security.Build(user)) return nullptr;
  return CreateFileMappingW(INVALID_HANDLE_VALUE, &security.attributes, PAGE_READWRITE, 0, bytes, nullptr);
}
