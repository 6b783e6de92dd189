#include "host/user_session.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/gdi_owner.h"
#include "host/inherited_handles.h"
#include "host/sandbox_scope.h"
#include "tlhelp32.h"
#include "userenv.h"
#include "winddi.h"
#include "wtsapi32.h"

namespace {

constexpr DWORD kNoSession = 0xFFFFFFFFu;

// Entry points looked up at first use, each kept in a process-wide slot.
template <class F>
F ResolveOnce(std::atomic<void*>& slot, const char16_t* library, const char* entry) {
  void* address = slot.load();
  if (!address) {
    address = reinterpret_cast<void*>(LoadSystemLibrary(library, entry));
    if (address) slot.exchange(address);
  }
  return reinterpret_cast<F>(address);
}

using EnumerateSessions = BOOL (*)(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*);
using FreeSessions = void (*)(PVOID);
using QueryUserToken = BOOL (*)(ULONG, HANDLE*);
using QuerySessionInformation = BOOL (*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
using WinStationEnumerate = BOOL (*)(HANDLE, PVOID*, DWORD*);
using WinStationFree = BOOL (*)(PVOID);

std::atomic<void*> g_enumerateSessions{nullptr};
std::atomic<void*> g_freeSessions{nullptr};
std::atomic<void*> g_queryUserToken{nullptr};
std::atomic<void*> g_querySessionInformation{nullptr};
std::atomic<void*> g_winStationEnumerate{nullptr};
std::atomic<void*> g_winStationFree{nullptr};

// An entry of WinStationEnumerateW: 76 bytes.
struct WinStationEntry {
  DWORD sessionId;
  WCHAR name[33];
  DWORD state;
};
static_assert(sizeof(WinStationEntry) == 76);

DWORD StateOf(const WTS_SESSION_INFOW& entry) { return entry.State; }
DWORD StateOf(const WinStationEntry& entry) { return entry.state; }
DWORD IdOf(const WTS_SESSION_INFOW& entry) { return entry.SessionId; }
DWORD IdOf(const WinStationEntry& entry) { return entry.sessionId; }

// The session of the last active entry, scanning from the end.
template <class Entry>
DWORD LastActive(const Entry* entries, DWORD count) {
  for (DWORD i = count; i-- > 0;) {
    if (StateOf(entries[i]) == WTSActive) return IdOf(entries[i]);
  }
  return kNoSession;
}

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// The name of the session's user; empty when it has none.
std::u16string SessionUserName(DWORD sessionId) {
  auto query = ResolveOnce<QuerySessionInformation>(g_querySessionInformation, u"Wtsapi32.dll",
                                                    "WTSQuerySessionInformationW");
  auto release = ResolveOnce<FreeSessions>(g_freeSessions, u"Wtsapi32.dll", "WTSFreeMemory");
  LPWSTR name = nullptr;
  DWORD bytes = 0;
  if (!query || !release || !query(WTS_CURRENT_SERVER_HANDLE, sessionId, WTSUserName, &name, &bytes)) return {};
  std::u16string user = name ? name : u"";
  release(name);
  return user;
}

// The user a token runs as; empty when it cannot be told.
std::u16string TokenUserName(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  if (!size || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  char16_t name[256], domain[256];
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, user->User.Sid, name, &nameLength, domain, &domainLength, &use)) return {};
  return name;
}

bool TokenIsSessionUser(HANDLE token, DWORD sessionId) {
  const std::u16string sessionUser = SessionUserName(sessionId);
  return !sessionUser.empty() && Lower(TokenUserName(token)) == Lower(sessionUser);
}

// Whether two tokens run as the same user (equal, valid SIDs).
bool SameUser(HANDLE a, HANDLE b) {
  std::vector<unsigned char> buffers[2];
  PSID sids[2];
  const HANDLE tokens[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    DWORD size = 0;
    GetTokenInformation(tokens[i], TokenUser, nullptr, 0, &size);
    if (!size) return false;
    buffers[i].resize(size);
    if (!GetTokenInformation(tokens[i], TokenUser, buffers[i].data(), size, &size)) return false;
    sids[i] = reinterpret_cast<const TOKEN_USER*>(buffers[i].data())->User.Sid;
    if (!IsValidSid(sids[i])) return false;
  }
  return EqualSid(sids[0], sids[1]) != FALSE;
}

HANDLE FindShellToken(DWORD sessionId) {
  std::vector<DWORD> shells;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (Lower(entry.szExeFile) == u"explorer.exe") shells.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  for (DWORD pid : shells) {
    DWORD session = kNoSession;
    if (!ProcessIdToSessionId(pid, &session) || session != sessionId) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) continue;
    HandleCloser closeProcess{process};
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY,
                          &token)) {
      continue;
    }
    // A shell of another account in the session is not the user's.
    if (TokenIsSessionUser(token, sessionId)) return token;
    CloseHandle(token);
  }
  return INVALID_HANDLE_VALUE;
}

// Whether this process already runs in the session as its user.
bool RunsAsSessionUser(DWORD sessionId) {
  const DWORD self = GetGdiHandleOwnerPid(nullptr);
  DWORD session = kNoSession;
  if (self == kNoSession || !ProcessIdToSessionId(self, &session) || session != sessionId) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &token)) return false;
  HandleCloser close{token};
  return TokenIsSessionUser(token, sessionId);
}

// Waits for the child while dispatching this thread's messages; the child's
// end is seen between any two messages, never behind a blocking call.
DWORD WaitForChild(HANDLE process) {
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, quit ? 0 : 0x5FF);
    if (result == WAIT_OBJECT_0) break;
    if (result != WAIT_OBJECT_0 + 1) {
      TerminateProcess(process, 1);
      return 1;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Meant for this thread's own loop: it gets it once the child ends.
        quit = true;
        quitCode = msg.wParam;
        break;
      }
      TranslateMessage(&msg);
      if (IsWindowUnicode(msg.hwnd)) {
        DispatchMessageW(&msg);
      } else {
        DispatchMessageA(&msg);
      }
      if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
    }
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  DWORD code = STILL_ACTIVE;
  if (!GetExitCodeProcess(process, &code)) code = STILL_ACTIVE;
  return code;
}

}  // namespace

FARPROC LoadSystemLibrary(const char16_t* libraryFileName, const char* entryName) {
  if (!libraryFileName || !entryName) return nullptr;
  HMODULE module = GetModuleHandleW(libraryFileName);
  if (!module) {
    char16_t path[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      SetLastError(ERROR_OUTOFMEMORY);
      return nullptr;
    }
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64)) return nullptr;
    std::u16string full(path, length);
    full += wow64 ? u"\\SysWOW64\\" : u"\\System32\\";
    full += libraryFileName;
    if (full.size() >= MAX_PATH) {
      SetLastError(ERROR_OUTOFMEMORY);
      return nullptr;
    }
    module = LoadLibraryW(full.c_str());
    if (!module) return nullptr;
  }
  return GetProcAddress(module, entryName);
}

bool CheckWindowsVersion() {
  static const bool newEnough = [] {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 0;
    version.wServicePackMajor = 0;
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
  }();
  return newEnough;
}

DWORD GetActiveSessionId() {
  auto enumerate = ResolveOnce<EnumerateSessions>(g_enumerateSessions, u"Wtsapi32.dll", "WTSEnumerateSessionsW");
  auto release = ResolveOnce<FreeSessions>(g_freeSessions, u"Wtsapi32.dll", "WTSFreeMemory");
  bool enumerated = false;
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  if (enumerate && release && enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
    enumerated = true;
    const DWORD active = LastActive(sessions, count);
    release(sessions);
    if (active != kNoSession) return active;
  }
  auto stations = ResolveOnce<WinStationEnumerate>(g_winStationEnumerate, u"Winsta.dll", "WinStationEnumerateW");
  auto freeStations = ResolveOnce<WinStationFree>(g_winStationFree, u"Winsta.dll", "WinStationFreeMemory");
  PVOID entries = nullptr;
  if (stations && freeStations && stations(nullptr, &entries, &count)) {
    enumerated = true;
    const DWORD active = LastActive(static_cast<const WinStationEntry*>(entries), count);
    freeStations(entries);
    if (active != kNoSession) return active;
  }
  SetLastError(enumerated ? ERROR_NO_SUCH_LOGON_SESSION : ERROR_INVALID_FUNCTION);
  return kNoSession;
}

DWORD GetPrintingSessionId(DWORD printingProcessId) {
  DWORD session = kNoSession;
  if (printingProcessId != kNoSession && ProcessIdToSessionId(printingProcessId, &session) &&
      !SessionUserName(session).empty()) {
    return session;
  }
  return GetActiveSessionId();
}

HANDLE QuerySessionUserToken(DWORD sessionId) {
  auto query = ResolveOnce<QueryUserToken>(g_queryUserToken, u"Wtsapi32.dll", "WTSQueryUserToken");
  HANDLE token = nullptr;
  if (query && query(sessionId, &token)) return token;
  const DWORD error = GetLastError();
  token = FindShellToken(sessionId);
  if (token != INVALID_HANDLE_VALUE) return token;
  SetLastError(error ? error : ERROR_NO_TOKEN);
  return nullptr;
}

HANDLE FindExplorerTokenInSession() {
  DWORD session = kNoSession;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return INVALID_HANDLE_VALUE;
  return FindShellToken(session);
}

BOOL CreateProcessInSession(DWORD sessionId, LPCWSTR applicationName, LPWSTR commandLine,
                            LPSECURITY_ATTRIBUTES processAttributes,
                            LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                            DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                            LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  static char16_t desktop[] = u"WinSta0\\Default";
  if (startupInfo) startupInfo->lpDesktop = desktop;
  if (sessionId == kNoSession) {
    SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    return FALSE;
  }
  HANDLE token = QuerySessionUserToken(sessionId);
  if (!token) return FALSE;
  HandleCloser closeToken{token};
  LPVOID block = environment;
  if (!block) {
    if (!CreateEnvironmentBlock(&block, token, FALSE)) return FALSE;
    creationFlags |= CREATE_UNICODE_ENVIRONMENT;
  }
  const BOOL created = CreateProcessAsUserW(token, applicationName, commandLine, processAttributes,
                                            threadAttributes, inheritHandles, creationFlags, block,
                                            currentDirectory, startupInfo, processInformation);
  const DWORD error = GetLastError();
  if (block != environment) DestroyEnvironmentBlock(block);
  SetLastError(error);
  return created;
}

BOOL RunInUserSession(char16_t* commandLine, const char16_t* workingDirectory, BOOL wait,
                      DWORD printingProcessId, const HANDLE* inheritedHandles, DWORD inheritedCount) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  InheritedHandleList handles;
  if (!handles.Build(inheritedHandles, inheritedCount)) return FALSE;
  startup.lpAttributeList = handles.list();
  DWORD flags = CREATE_DEFAULT_ERROR_MODE;
  if (handles.list()) flags |= EXTENDED_STARTUPINFO_PRESENT;
  const BOOL inherit = handles.list() ? TRUE : FALSE;

  const DWORD session = GetPrintingSessionId(printingProcessId);
  const bool here = !CheckWindowsVersion() || (session != kNoSession && RunsAsSessionUser(session));
  PROCESS_INFORMATION child{};
  BOOL created;
  {
    SandboxScope scope(2);
    created = here ? CreateProcessW(nullptr, commandLine, nullptr, nullptr, inherit, flags, nullptr,
                                    workingDirectory, &startup.StartupInfo, &child)
                   : CreateProcessInSession(session, nullptr, commandLine, nullptr, nullptr, inherit, flags,
                                            nullptr, workingDirectory, &startup.StartupInfo, &child);
  }
  if (!created) return FALSE;
  DWORD code = STILL_ACTIVE;
  if (wait) code = WaitForChild(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  SetLastError(code);
  return code == 0 ? TRUE : FALSE;
}

namespace {

// Makes the calling thread act as the session's user unless the process is
// that user already, or the thread acts for someone already.
BOOL ImpersonateUserOfSession(DWORD session, BYTE* impersonating) {
  if (impersonating) *impersonating = 0;
  HANDLE own = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &own)) {
    CloseHandle(own);
    return TRUE;  // the thread already acts for someone
  }
  // A thread whose identity cannot be told does no work for the user.
  if (GetLastError() != ERROR_NO_TOKEN) return FALSE;
  if (session == kNoSession) return FALSE;
  HANDLE user = QuerySessionUserToken(session);
  if (!user) return FALSE;
  HandleCloser closeUser{user};
  HANDLE process = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | READ_CONTROL, &process)) {
    HandleCloser closeProcess{process};
    if (SameUser(user, process)) return TRUE;
  }
  if (!ImpersonateLoggedOnUser(user)) return FALSE;
  if (impersonating) *impersonating = 1;
  return TRUE;
}

}  // namespace

BOOL ImpersonateSessionUser(BYTE* impersonating) {
  DWORD session = kNoSession;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = kNoSession;
  return ImpersonateUserOfSession(session, impersonating);
}

BOOL ImpersonatePrintingUser(DWORD printingProcessId, BYTE* impersonating) {
  return ImpersonateUserOfSession(GetPrintingSessionId(printingProcessId), impersonating);
}
