#include "win32/user_sids.h"

#include <cstring>

#include "ztp_platform_paths.h"

namespace ztp_platform {
namespace {

constexpr BYTE kNtAuthority = 5;
constexpr DWORD kLocalSystemRid = 18;
constexpr DWORD kNonUniqueRid = 21;
constexpr size_t kDomainSubAuthorities = 5;  // 21, the domain's three numbers, the uid

bool ValidSid(const BYTE* bytes) { return bytes && bytes[0] == 1 && bytes[1] <= 15; }

DWORD SubAuthority(const BYTE* bytes, size_t i) {
  DWORD value = 0;
  std::memcpy(&value, bytes + 8 + 4 * i, sizeof value);
  return value;
}

}  // namespace

std::vector<BYTE> UserSid(uid_t uid) {
  std::vector<BYTE> sid(8, 0);
  sid[0] = 1;
  sid[7] = kNtAuthority;
  const std::vector<DWORD> subs =
      uid == 0 ? std::vector<DWORD>{kLocalSystemRid} : std::vector<DWORD>{kNonUniqueRid, 0, 0, 0, static_cast<DWORD>(uid)};
  sid[1] = static_cast<BYTE>(subs.size());
  for (DWORD sub : subs) {
    BYTE bytes[4];
    std::memcpy(bytes, &sub, sizeof sub);
    sid.insert(sid.end(), bytes, bytes + 4);
  }
  return sid;
}

std::u16string UserSidString(uid_t uid) {
  std::u16string text;
  SidToText(UserSid(uid).data(), &text);
  return text;
}

bool UidOfSid(const void* sid, uid_t* uid) {
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  if (!ValidSid(bytes) || std::memcmp(bytes + 2, "\0\0\0\0\0\5", 6) != 0) return false;
  if (bytes[1] == 1 && SubAuthority(bytes, 0) == kLocalSystemRid) {
    *uid = 0;
    return true;
  }
  if (bytes[1] != kDomainSubAuthorities || SubAuthority(bytes, 0) != kNonUniqueRid) return false;
  for (size_t i = 1; i < 4; ++i) {
    if (SubAuthority(bytes, i) != 0) return false;
  }
  const DWORD id = SubAuthority(bytes, 4);
  if (id == 0) return false;
  *uid = static_cast<uid_t>(id);
  return true;
}

bool SidToText(const void* sid, std::u16string* text) {
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  if (!ValidSid(bytes)) return false;
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | bytes[i];
  std::string out = "S-1-" + std::to_string(authority);
  for (size_t i = 0; i < bytes[1]; ++i) out += "-" + std::to_string(SubAuthority(bytes, i));
  *text = Utf8ToWide(out);
  return true;
}

bool SidFromText(std::u16string_view text, std::vector<BYTE>* sid) {
  if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text.substr(1, 3) != u"-1-") return false;
  std::vector<uint64_t> numbers;
  size_t i = 4;
  while (true) {
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
      if (value > 0xFFFFFFFFFFFFull) return false;
      ++i;
    }
    numbers.push_back(value);
    if (i == text.size()) break;
    if (text[i] != u'-') return false;
    ++i;
  }
  if (numbers.size() < 2 || numbers.size() > 16) return false;
  sid->assign(8, 0);
  (*sid)[0] = 1;
  (*sid)[1] = static_cast<BYTE>(numbers.size() - 1);
  for (int b = 0; b < 6; ++b) (*sid)[2 + b] = static_cast<BYTE>(numbers[0] >> (8 * (5 - b)));
  for (size_t n = 1; n < numbers.size(); ++n) {
    if (numbers[n] > 0xFFFFFFFFu) return false;
    const DWORD sub = static_cast<DWORD>(numbers[n]);
    BYTE bytes[4];
    std::memcpy(bytes, &sub, sizeof sub);
    sid->insert(sid->end(), bytes, bytes + 4);
  }
  return true;
}

}  // namespace ztp_platform
