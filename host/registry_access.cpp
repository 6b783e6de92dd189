#include "host/registry_access.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "host/user_session.h"
#include "sddl.h"
#include "shlwapi.h"
#include "text/text_conv.h"

namespace {

constexpr DWORD kNoSession = 0xFFFFFFFFu;
constexpr char16_t kUserHivePrefix[] = u"\\\\.\\";
constexpr size_t kUserHivePrefixLength = 4;

struct RootName {
  const char16_t* name;
  HKEY key;
};
const RootName kRoots[] = {
    {u"HKEY_USERS", HKEY_USERS},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

size_t Length(const char16_t* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

// A copy of text on the process heap; null with ERROR_OUTOFMEMORY.
char16_t* HeapString(const std::u16string& text) {
  auto* copy = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, (text.size() + 1) * sizeof(char16_t)));
  if (!copy) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

bool HasUserHivePrefix(const char16_t* path) {
  return Length(path) >= kUserHivePrefixLength &&
         std::char_traits<char16_t>::compare(path, kUserHivePrefix, kUserHivePrefixLength) == 0;
}

// The user SID of a token, copied; empty when it cannot be read.
std::vector<BYTE> TokenUserSid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::vector<BYTE> SessionUserSid(DWORD sessionId) {
  if (sessionId == kActiveUserSession) sessionId = GetActiveSessionId();
  if (sessionId == kNoSession) return {};
  HANDLE token = QuerySessionUserToken(sessionId);
  if (!token) return {};
  std::vector<BYTE> sid = TokenUserSid(token);
  CloseHandle(token);
  if (sid.empty()) SetLastError(ERROR_NO_TOKEN);
  return sid;
}

std::u16string SidText(const std::vector<BYTE>& sid) {
  if (sid.empty()) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) return {};
  std::u16string out(text);
  LocalFree(text);
  return out;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// One view's read of ReadRegistryStringValue.
bool ReadStringInView(HKEY root, const char16_t* subKey, const char16_t* valueName, REGSAM view,
                      char16_t* buffer) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, subKey, 0, KEY_READ | view, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return false;
  }
  DWORD type = REG_NONE;
  DWORD size = MAX_PATH * sizeof(char16_t);
  status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && !IsStringType(type)) status = ERROR_UNSUPPORTED_TYPE;
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return false;
  }
  // The text is what comes before its terminator, which the buffer's end
  // always gives.
  const size_t units = size / sizeof(char16_t);
  if (units < MAX_PATH) buffer[units] = 0;
  buffer[MAX_PATH - 1] = 0;
  return true;
}

}  // namespace

namespace {

// A SID on the process heap; null when there is none.
PSID HeapSid(const std::vector<BYTE>& sid) {
  if (sid.empty()) return nullptr;
  void* copy = HeapAlloc(GetProcessHeap(), 0, sid.size());
  if (!copy) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  std::memcpy(copy, sid.data(), sid.size());
  return copy;
}

}  // namespace

PSID GetSessionUserSid(DWORD sessionId) { return HeapSid(SessionUserSid(sessionId)); }

PSID GetProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  const std::vector<BYTE> sid = TokenUserSid(token);
  CloseHandle(token);
  return HeapSid(sid);
}

char16_t* SidToString(DWORD sessionId) {
  const std::u16string text = SidText(SessionUserSid(sessionId));
  return text.empty() ? nullptr : HeapString(text);
}

char16_t* MapUserHiveKeyPath(const char16_t* keyPath, DWORD sessionId) {
  if (!HasUserHivePrefix(keyPath)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string sid = SidText(SessionUserSid(sessionId));
  if (sid.empty()) return nullptr;
  const char16_t* rest = keyPath + kUserHivePrefixLength;
  return HeapString(FormatWideString(*rest == u'\\' ? u"%s\\%s%s" : u"%s\\%s\\%s", u"HKEY_USERS", sid.c_str(), rest));
}

HKEY SplitRootKey(const char16_t* keyPath, const char16_t** subKey) {
  if (subKey) *subKey = nullptr;
  if (!keyPath || !*keyPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const char16_t* next = PathFindNextComponentW(keyPath);
  size_t length = static_cast<size_t>(next - keyPath);
  if (length && next[-1] == u'\\') --length;
  const std::u16string_view first(keyPath, length);
  for (const RootName& root : kRoots) {
    if (!SameText(first, root.name)) continue;
    if (subKey) *subKey = next;
    return root.key;
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  return nullptr;
}

HKEY OpenRegistryKeyByPath(const char16_t* keyPath, REGSAM access) {
  const char16_t* subKey = nullptr;
  HKEY root = SplitRootKey(keyPath, &subKey);
  if (!root) return nullptr;
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, subKey, 0, access, &key);
  SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS ? key : nullptr;
}

HKEY OpenRegistryKeyPath(const char16_t* keyPath, REGSAM access, DWORD sessionId) {
  char16_t* mapped = MapUserHiveKeyPath(keyPath, sessionId);
  if (!mapped) return nullptr;
  HKEY key = OpenRegistryKeyByPath(mapped, access);
  const DWORD error = GetLastError();
  HeapFree(GetProcessHeap(), 0, mapped);
  SetLastError(error);
  return key;
}

HKEY CreateRegistryKeyByPath(const char16_t* keyPath, REGSAM access, LPSECURITY_ATTRIBUTES attributes) {
  const char16_t* subKey = nullptr;
  HKEY root = SplitRootKey(keyPath, &subKey);
  if (!root) return nullptr;
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, attributes,
                                         &key, nullptr);
  SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS ? key : nullptr;
}

void CloseRegistryKey(HKEY key) {
  if (key) RegCloseKey(key);
}

BOOL ReadRegistryDword(HKEY key, const char16_t* valueName, DWORD* value) {
  if (!key || !value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD type = REG_NONE, data = 0, size = sizeof data;
  LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type != REG_DWORD) status = ERROR_UNSUPPORTED_TYPE;
  if (status == ERROR_SUCCESS && size != sizeof data) status = ERROR_INVALID_DATA;
  if (status == ERROR_SUCCESS) {
    status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  }
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
  }
  *value = data;
  return TRUE;
}

char16_t* ReadRegistryString(HKEY key, const char16_t* valueName) {
  if (!key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD type = REG_NONE, size = 0;
  LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ && type != REG_LINK) {
    status = ERROR_UNSUPPORTED_TYPE;
  }
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return nullptr;
  }
  // Whole units, and one more that stays the terminator.
  const size_t units = (static_cast<size_t>(size) + 1) / sizeof(char16_t) + 1;
  auto* text = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, units * sizeof(char16_t)));
  if (!text) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  if (status != ERROR_SUCCESS) {
    HeapFree(GetProcessHeap(), 0, text);
    SetLastError(static_cast<DWORD>(status));
    return nullptr;
  }
  text[units - 1] = 0;
  return text;
}

HRESULT ReadRegistryStringValue(HKEY root, const char16_t* subKey, const char16_t* valueName, char16_t* buffer) {
  if (!buffer) return E_FAIL;
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    if (ReadStringInView(root, subKey, valueName, view, buffer)) return S_OK;
  }
  buffer[0] = 0;
  return E_FAIL;
}

HKEY OpenCurrentUserKey(DWORD sessionId) {
  // Kept while the module is loaded (a module's heap pointers would be lost
  // at its unloading).
  static std::mutex mutex;
  static std::map<std::u16string, HKEY> kept;
  const std::u16string sid = SidText(SessionUserSid(sessionId));
  if (sid.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = kept.find(sid);
  if (it != kept.end()) return it->second;
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_USERS, sid.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return nullptr;
  }
  kept[sid] = key;
  return key;
}

std::u16string ReadUserThenMachineString(const char16_t* subKey, const char16_t* valueName, bool sessionUser,
                                         DWORD sessionId) {
  char16_t buffer[MAX_PATH];
  HKEY user = sessionUser ? OpenCurrentUserKey(sessionId) : HKEY_CURRENT_USER;
  if (user && SUCCEEDED(ReadRegistryStringValue(user, subKey, valueName, buffer)) && buffer[0]) return buffer;
  if (SUCCEEDED(ReadRegistryStringValue(HKEY_LOCAL_MACHINE, subKey, valueName, buffer))) return buffer;
  return {};
}

bool RunsAsSessionUser(DWORD sessionId) {
  const std::vector<BYTE> user = SessionUserSid(sessionId);
  HANDLE token = nullptr;
  if (user.empty() || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const std::vector<BYTE> self = TokenUserSid(token);
  CloseHandle(token);
  return !self.empty() && self == user;
}
