// Token queries, security identifiers and impersonation.
//
// A user of the machine is the SID S-1-5-21-0-0-0-<uid>; root is the local
// system, S-1-5-18. Impersonating another user changes the calling thread's
// effective user and groups, which needs root; a caller without it gets
// ERROR_PRIVILEGE_NOT_HELD and stays as it was. Other threads keep their
// identity; a thread the impersonating thread starts begins with the
// impersonated one.
#pragma once

#include "windef.h"
#include "winerror.h"

#define TOKEN_ASSIGN_PRIMARY 0x0001UL
#define TOKEN_DUPLICATE 0x0002UL
#define TOKEN_IMPERSONATE 0x0004UL
#define TOKEN_QUERY 0x0008UL
#define TOKEN_ADJUST_DEFAULT 0x0080UL
#define TOKEN_ADJUST_SESSIONID 0x0100UL
#define TOKEN_ALL_ACCESS 0x000F01FFUL
#define READ_CONTROL 0x00020000UL

typedef PVOID PSID;

typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
} SID;

typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef enum _TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenSessionId = 12,
} TOKEN_INFORMATION_CLASS;

typedef enum _SID_NAME_USE {
  SidTypeUser = 1,
} SID_NAME_USE;

// ERROR_INSUFFICIENT_BUFFER with *returnLength the size needed when length is
// too small.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS tokenClass, LPVOID information,
                         DWORD length, DWORD* returnLength);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID sid1, PSID sid2);
DWORD GetLengthSid(PSID sid);
// The user's name, and the machine's name as its domain.
BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, DWORD* nameLength, LPWSTR domain,
                       DWORD* domainLength, SID_NAME_USE* use);

BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();

// ---------------------------------------------------------------- security descriptors
//
// Descriptors in their absolute form, with a discretionary ACL of
// access-allowed entries. An object created with one keeps a copy
// (ztp_platform_security.h tells it).

#define SECURITY_DESCRIPTOR_REVISION 1
#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0
#define SE_DACL_PRESENT 0x0004
#define SE_SELF_RELATIVE 0x8000

#define DELETE 0x00010000UL
#define WRITE_DAC 0x00040000UL
#define WRITE_OWNER 0x00080000UL
#define STANDARD_RIGHTS_REQUIRED 0x000F0000UL

typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
} ACE_HEADER;

typedef struct _ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  DWORD Mask;
  DWORD SidStart;
} ACCESS_ALLOWED_ACE;

typedef WORD SECURITY_DESCRIPTOR_CONTROL;

typedef struct _SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;
typedef PVOID PSECURITY_DESCRIPTOR;

#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))
#define SECURITY_MAX_SID_SIZE 68

typedef enum WELL_KNOWN_SID_TYPE {
  WinWorldSid = 1,
  WinLocalSystemSid = 22,
} WELL_KNOWN_SID_TYPE;

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// A null acl with present TRUE is a NULL DACL: it grants everyone everything.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted);
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// ERROR_ALLOTTED_SPACE_EXCEEDED when the ACL has no room for the entry.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
// Only WinWorldSid and WinLocalSystemSid.
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size);
