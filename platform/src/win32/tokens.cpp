// Tokens, security identifiers, the session user's token, and impersonation.
#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/sessions.h"
#include "win32/user_sids.h"
#include "windows.h"
#include "wtsapi32.h"
#include "ztp_platform_paths.h"

namespace ztp_platform {
namespace {

// The calling thread's impersonation: the token, and the effective
// identity to go back to.
struct Impersonation {
  std::shared_ptr<TokenObject> token;
  bool switched = false;  // the thread's credentials were changed
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
thread_local Impersonation t_impersonation;

// Per-thread credential changes: the system calls themselves, not the C
// library's wrappers, which would change every thread of the process.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}
bool SetThreadEffectiveIds(uid_t uid, gid_t gid, bool userFirst) {
  if (userFirst) {
    return ::syscall(SYS_setresuid, -1, uid, -1) == 0 && ::syscall(SYS_setresgid, -1, gid, -1) == 0;
  }
  return ::syscall(SYS_setresgid, -1, gid, -1) == 0 && ::syscall(SYS_setresuid, -1, uid, -1) == 0;
}

bool CopyText(const std::u16string& text, LPWSTR out, DWORD* length, bool* fits) {
  const DWORD needed = static_cast<DWORD>(text.size()) + 1;
  *fits = out && *length >= needed;
  if (*fits) {
    std::memcpy(out, text.c_str(), needed * sizeof(WCHAR));
    *length = needed - 1;
  } else {
    *length = needed;
  }
  return *fits;
}

}  // namespace

HANDLE NewTokenHandle(uid_t uid, gid_t gid, DWORD session) {
  auto token = std::make_shared<TokenObject>();
  token->uid = uid;
  token->gid = gid;
  token->session = session;
  return InsertHandle(std::move(token));
}

std::shared_ptr<TokenObject> LookupToken(HANDLE token) { return LookupHandle<TokenObject>(token); }

}  // namespace ztp_platform

using namespace ztp_platform;

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ModelProcess record;
  if (!ProcessOfHandle(process, &record)) return FALSE;
  if (!MayActFor(record.uid)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *token = NewTokenHandle(record.uid, record.gid, record.session);
  return TRUE;
}

BOOL OpenThreadToken(HANDLE thread, DWORD, BOOL, HANDLE* token) {
  if (!token || thread != GetCurrentThread()) {
    SetLastError(token ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!t_impersonation.token) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  *token = InsertHandle(t_impersonation.token);
  return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS tokenClass, LPVOID information,
                         DWORD length, DWORD* returnLength) {
  auto object = LookupToken(token);
  if (!object) return FALSE;
  DWORD needed = 0;
  switch (tokenClass) {
    case TokenUser: needed = static_cast<DWORD>(sizeof(TOKEN_USER) + UserSid(object->uid).size()); break;
    case TokenSessionId: needed = sizeof(DWORD); break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (returnLength) *returnLength = needed;
  if (!information || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (tokenClass == TokenSessionId) {
    std::memcpy(information, &object->session, sizeof(DWORD));
    return TRUE;
  }
  auto* user = static_cast<TOKEN_USER*>(information);
  BYTE* sid = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
  const std::vector<BYTE> bytes = UserSid(object->uid);
  std::memcpy(sid, bytes.data(), bytes.size());
  user->User.Sid = sid;
  user->User.Attributes = 0;
  return TRUE;
}

BOOL IsValidSid(PSID sid) {
  if (!sid) return FALSE;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return bytes[0] == 1 && bytes[1] <= 15 ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID sid) {
  if (!IsValidSid(sid)) return 0;
  return 8 + static_cast<const BYTE*>(sid)[1] * sizeof(DWORD);
}

BOOL EqualSid(PSID sid1, PSID sid2) {
  if (!IsValidSid(sid1) || !IsValidSid(sid2)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD length = GetLengthSid(sid1);
  SetLastError(ERROR_SUCCESS);
  return length == GetLengthSid(sid2) && std::memcmp(sid1, sid2, length) == 0 ? TRUE : FALSE;
}

BOOL LookupAccountSidW(LPCWSTR, PSID sid, LPWSTR name, DWORD* nameLength, LPWSTR domain,
                       DWORD* domainLength, SID_NAME_USE* use) {
  uid_t uid = 0;
  Account account;
  if (!nameLength || !domainLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!UidOfSid(sid, &uid) || !LookupAccount(uid, &account)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  bool nameFits = false, domainFits = false;
  CopyText(Utf8ToWide(account.name), name, nameLength, &nameFits);
  CopyText(Utf8ToWide(host), domain, domainLength, &domainFits);
  if (!nameFits || !domainFits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (use) *use = SidTypeUser;
  return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE token) {
  auto object = LookupToken(token);
  if (!object) return FALSE;
  RevertToSelf();
  Impersonation& self = t_impersonation;
  if (object->uid != ::geteuid()) {
    if (::geteuid() != 0) {
      SetLastError(ERROR_PRIVILEGE_NOT_HELD);
      return FALSE;
    }
    Account account;
    if (!LookupAccount(object->uid, &account)) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
    std::vector<gid_t> saved(static_cast<size_t>(::getgroups(0, nullptr)));
    if (::getgroups(static_cast<int>(saved.size()), saved.data()) < 0) saved.clear();
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(account.name.c_str(), object->gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<size_t>(count));
      ::getgrouplist(account.name.c_str(), object->gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(count));
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (!SetThreadGroups(groups) || !SetThreadEffectiveIds(object->uid, object->gid, false)) {
      // Back to what the thread was; the work it was to do is not done.
      SetThreadEffectiveIds(uid, gid, true);
      SetThreadGroups(saved);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    self.switched = true;
    self.uid = uid;
    self.gid = gid;
    self.groups = std::move(saved);
  }
  self.token = object;
  return TRUE;
}

BOOL RevertToSelf() {
  Impersonation& self = t_impersonation;
  if (self.switched) {
    SetThreadEffectiveIds(self.uid, self.gid, true);
    SetThreadGroups(self.groups);
  }
  self = Impersonation();
  return TRUE;
}

BOOL WTSQueryUserToken(ULONG sessionId, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ModelSession session;
  if (!FindSession(sessionId, &session) || !session.hasUser) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  if (!MayActFor(session.uid)) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  Account account;
  const gid_t gid = LookupAccount(session.uid, &account) ? account.gid : session.uid;
  *token = NewTokenHandle(session.uid, gid, session.id);
  return TRUE;
}
