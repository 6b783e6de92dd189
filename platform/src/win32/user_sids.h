// The security identifiers of the machine's users: S-1-5-21-0-0-0-<uid>, a
// local account of a domain whose three numbers are 0, and S-1-5-18 (the
// local system) for root. SIDs are in their binary form: revision 1, the
// count of sub-authorities, the six-byte authority (big-endian), then the
// sub-authorities as 32-bit words.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "windef.h"

namespace ztp_platform {

constexpr DWORD kMaxSidBytes = 8 + 15 * 4;

std::u16string UserSidString(uid_t uid);
// The binary SID of a user.
std::vector<BYTE> UserSid(uid_t uid);
// The user a SID names; false for another SID.
bool UidOfSid(const void* sid, uid_t* uid);

// The "S-1-..." form of a binary SID, and back; false for a malformed one.
bool SidToText(const void* sid, std::u16string* text);
bool SidFromText(std::u16string_view text, std::vector<BYTE>* sid);

}  // namespace ztp_platform
