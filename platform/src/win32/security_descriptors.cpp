// Security descriptors, ACLs and SIDs as text.
#include <cstring>
#include <string>
#include <vector>

#include "sddl.h"
#include "win32/object_security.h"
#include "win32/user_sids.h"
#include "windows.h"
#include "ztp_platform_paths.h"

namespace ztp_platform {
namespace {

constexpr DWORD kAceHeaderBytes = sizeof(ACE_HEADER) + sizeof(DWORD);  // header and mask

DWORD SidLength(const BYTE* sid) { return 8 + 4 * static_cast<DWORD>(sid[1]); }

// The ACL's entries, each checked to lie inside it; false for a malformed
// ACL.
bool ReadAces(const ACL* acl, std::vector<const BYTE*>* aces) {
  if (acl->AclRevision < ACL_REVISION || acl->AclSize < sizeof(ACL)) return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(acl);
  DWORD offset = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (offset + sizeof(ACE_HEADER) > acl->AclSize) return false;
    ACE_HEADER header;
    std::memcpy(&header, base + offset, sizeof header);
    if (header.AceSize < sizeof(ACE_HEADER) || offset + header.AceSize > acl->AclSize) return false;
    aces->push_back(base + offset);
    offset += header.AceSize;
  }
  return true;
}

// Where the next entry goes.
DWORD AclUsed(const ACL* acl) {
  std::vector<const BYTE*> aces;
  if (!ReadAces(acl, &aces)) return 0;
  DWORD used = sizeof(ACL);
  for (const BYTE* ace : aces) {
    ACE_HEADER header;
    std::memcpy(&header, ace, sizeof header);
    used += header.AceSize;
  }
  return used;
}

}  // namespace

BOOL CaptureSecurity(const SECURITY_ATTRIBUTES* attributes, ObjectSecurity* out) {
  *out = ObjectSecurity();
  if (!attributes || !attributes->lpSecurityDescriptor) return TRUE;
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
  if (!IsValidSecurityDescriptor(const_cast<SECURITY_DESCRIPTOR*>(descriptor)) ||
      (descriptor->Control & SE_SELF_RELATIVE)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  out->given = true;
  out->daclPresent = (descriptor->Control & SE_DACL_PRESENT) != 0;
  if (!out->daclPresent) return TRUE;
  if (!descriptor->Dacl) {
    out->nullDacl = true;
    return TRUE;
  }
  std::vector<const BYTE*> aces;
  if (!ReadAces(descriptor->Dacl, &aces)) {
    SetLastError(ERROR_INVALID_ACL);
    return FALSE;
  }
  for (const BYTE* ace : aces) {
    ACE_HEADER header;
    std::memcpy(&header, ace, sizeof header);
    const BYTE* sid = ace + kAceHeaderBytes;
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE || header.AceSize < kAceHeaderBytes + 8 ||
        !IsValidSid(const_cast<BYTE*>(sid)) || kAceHeaderBytes + SidLength(sid) > header.AceSize) {
      SetLastError(ERROR_INVALID_ACL);
      return FALSE;
    }
    DWORD mask = 0;
    std::memcpy(&mask, ace + sizeof(ACE_HEADER), sizeof mask);
    out->allowed.emplace_back(std::vector<BYTE>(sid, sid + SidLength(sid)), mask);
  }
  return TRUE;
}

std::u16string SecurityText(const ObjectSecurity& security) {
  if (!security.given || !security.daclPresent) return u"";
  if (security.nullDacl) return u"D:NO_ACCESS_CONTROL";
  std::u16string text = u"D:";
  for (const auto& [sid, mask] : security.allowed) {
    std::u16string sidText;
    SidToText(sid.data(), &sidText);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", mask);
    text += u"(A;;" + Utf8ToWide(hex) + u";;;" + sidText + u")";
  }
  return text;
}

}  // namespace ztp_platform

using namespace ztp_platform;

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (!descriptor || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL) {
  if (!IsValidSecurityDescriptor(descriptor)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  auto* d = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  if (present) {
    d->Control |= SE_DACL_PRESENT;
    d->Dacl = acl;
  } else {
    d->Control &= static_cast<WORD>(~SE_DACL_PRESENT);
    d->Dacl = nullptr;
  }
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  return descriptor && static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->Revision == SECURITY_DESCRIPTOR_REVISION
             ? TRUE
             : FALSE;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (!acl || length < sizeof(ACL) || length > 0xFFFC || revision != ACL_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(acl, 0, sizeof(ACL));
  acl->AclRevision = ACL_REVISION;
  acl->AclSize = static_cast<WORD>(length & ~3u);
  return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  if (!acl || revision < ACL_REVISION || !IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD used = AclUsed(acl);
  if (used == 0) {
    SetLastError(ERROR_INVALID_ACL);
    return FALSE;
  }
  const DWORD size = kAceHeaderBytes + SidLength(static_cast<const BYTE*>(sid));
  if (used + size > acl->AclSize) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  BYTE* ace = reinterpret_cast<BYTE*>(acl) + used;
  const ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(size)};
  std::memcpy(ace, &header, sizeof header);
  std::memcpy(ace + sizeof header, &mask, sizeof mask);
  std::memcpy(ace + kAceHeaderBytes, sid, SidLength(static_cast<const BYTE*>(sid)));
  ++acl->AceCount;
  return TRUE;
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD* size) {
  std::vector<BYTE> bytes;
  if (type == WinLocalSystemSid) {
    bytes = UserSid(0);
  } else if (type == WinWorldSid) {
    SidFromText(u"S-1-1-0", &bytes);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!sid || *size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  std::u16string out;
  if (!text || !IsValidSid(sid) || !SidToText(sid, &out)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  auto* memory = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (out.size() + 1) * sizeof(WCHAR)));
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(memory, out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  *text = memory;
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  std::vector<BYTE> bytes;
  if (!text || !sid || !SidFromText(std::u16string_view(text, WideLength(text)), &bytes)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  void* memory = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(memory, bytes.data(), bytes.size());
  *sid = memory;
  return TRUE;
}
