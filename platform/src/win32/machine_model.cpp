// The machine model: sessions and processes as the platform reports them,
// and the services that only read it (session enumeration and queries,
// process enumeration, snapshots, environment blocks).
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "psapi.h"
#include "tlhelp32.h"
#include "userenv.h"
#include "win32/sessions.h"
#include "windows.h"
#include "wtsapi32.h"
#include "ztp_platform_paths.h"

namespace ztp_platform {
namespace {

std::mutex& ModelMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::optional<MachineModel>& InstalledModel() {
  static auto* model = new std::optional<MachineModel>;
  return *model;
}

constexpr DWORD kServicesSession = 0;
constexpr DWORD kUserSession = 1;

std::vector<ModelSession> MachineSessions() {
  ModelSession services;
  services.id = kServicesSession;
  services.state = WTSDisconnected;
  services.station = u"Services";
  ModelSession console;
  console.id = kUserSession;
  console.state = WTSActive;
  console.station = u"Console";
  console.hasUser = true;
  console.uid = ::getuid();
  return {services, console};
}

// "Name:\tvalue..." lines of /proc/<pid>/status.
bool ReadMachineProcess(DWORD pid, ModelProcess* out) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  if (!status) return false;
  ModelProcess process;
  process.pid = pid;
  bool haveUid = false;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "PPid:") fields >> process.parentPid;
    if (key == "Uid:") haveUid = static_cast<bool>(fields >> process.uid);
    if (key == "Gid:") fields >> process.gid;
  }
  if (!haveUid) return false;
  char path[4096];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), path, sizeof path - 1);
  if (n > 0) {
    process.imagePath = Utf8ToWide(std::string_view(path, static_cast<size_t>(n)));
  } else {
    std::ifstream comm(dir + "/comm");
    std::string name;
    std::getline(comm, name);
    process.imagePath = Utf8ToWide(name);
  }
  process.session = process.uid == ::getuid() ? kUserSession : kServicesSession;
  *out = std::move(process);
  return true;
}

std::vector<ModelProcess> MachineProcesses() {
  std::vector<ModelProcess> processes;
  DIR* dir = ::opendir("/proc");
  if (!dir) return processes;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (!end || *end || pid == 0) continue;
    ModelProcess process;
    if (ReadMachineProcess(static_cast<DWORD>(pid), &process)) processes.push_back(std::move(process));
  }
  ::closedir(dir);
  return processes;
}

std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MachineModel ReadThisMachine() {
  MachineModel model;
  model.sessions = MachineSessions();
  model.processes = MachineProcesses();
  return model;
}

void SetMachineModel(const MachineModel& model) {
  std::lock_guard<std::mutex> lock(ModelMutex());
  InstalledModel() = model;
}

void UseThisMachine() {
  std::lock_guard<std::mutex> lock(ModelMutex());
  InstalledModel().reset();
}

std::vector<ModelSession> ListSessions() {
  {
    std::lock_guard<std::mutex> lock(ModelMutex());
    if (InstalledModel()) return InstalledModel()->sessions;
  }
  return MachineSessions();
}

std::vector<ModelProcess> ListProcesses() {
  {
    std::lock_guard<std::mutex> lock(ModelMutex());
    if (InstalledModel()) return InstalledModel()->processes;
  }
  return MachineProcesses();
}

bool FindSession(DWORD id, ModelSession* out) {
  for (const ModelSession& session : ListSessions()) {
    if (session.id != id) continue;
    *out = session;
    return true;
  }
  return false;
}

bool LookupProcess(DWORD pid, ModelProcess* out) {
  {
    std::lock_guard<std::mutex> lock(ModelMutex());
    if (InstalledModel()) {
      for (const ModelProcess& process : InstalledModel()->processes) {
        if (process.pid != pid) continue;
        *out = process;
        return true;
      }
      return false;
    }
  }
  return ReadMachineProcess(pid, out);
}

DWORD CurrentSessionId() {
  ModelProcess self;
  if (LookupProcess(GetCurrentProcessId(), &self)) return self.session;
  return kUserSession;  // a model that leaves this process out: the user's session
}

bool LookupAccount(uid_t uid, Account* out) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  out->name = found->pw_name;
  out->gid = found->pw_gid;
  out->home = found->pw_dir ? found->pw_dir : "/";
  out->shell = found->pw_shell ? found->pw_shell : "/bin/sh";
  return true;
}

bool MayActFor(uid_t uid) { return ::geteuid() == 0 || uid == ::getuid(); }

}  // namespace ztp_platform

using namespace ztp_platform;

// ---------------------------------------------------------------- sessions

BOOL WTSEnumerateSessionsW(HANDLE, DWORD, DWORD version, PWTS_SESSION_INFOW* sessions, DWORD* count) {
  if (!sessions || !count || version != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<ModelSession> list = ListSessions();
  size_t bytes = list.size() * sizeof(WTS_SESSION_INFOW);
  for (const ModelSession& session : list) bytes += (session.station.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<unsigned char*>(std::calloc(1, bytes ? bytes : 1));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  auto* entries = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + list.size() * sizeof(WTS_SESSION_INFOW));
  for (size_t i = 0; i < list.size(); ++i) {
    entries[i].SessionId = list[i].id;
    entries[i].State = static_cast<WTS_CONNECTSTATE_CLASS>(list[i].state);
    entries[i].pWinStationName = text;
    std::memcpy(text, list[i].station.c_str(), (list[i].station.size() + 1) * sizeof(WCHAR));
    text += list[i].station.size() + 1;
  }
  *sessions = entries;
  *count = static_cast<DWORD>(list.size());
  return TRUE;
}

void WTSFreeMemory(PVOID memory) { std::free(memory); }

BOOL WTSQuerySessionInformationW(HANDLE, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 DWORD* bytesReturned) {
  if (!buffer || !bytesReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (sessionId == WTS_CURRENT_SESSION) sessionId = CurrentSessionId();
  ModelSession session;
  if (!FindSession(sessionId, &session)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::u16string text;
  DWORD number = 0;
  bool isNumber = false;
  switch (infoClass) {
    case WTSSessionId: number = session.id; isNumber = true; break;
    case WTSConnectState: number = session.state; isNumber = true; break;
    case WTSWinStationName: text = session.station; break;
    case WTSUserName: {
      Account account;
      if (session.hasUser && LookupAccount(session.uid, &account)) text = Utf8ToWide(account.name);
      break;
    }
    case WTSDomainName: {
      char host[256] = {};
      if (session.hasUser && ::gethostname(host, sizeof host - 1) == 0) text = Utf8ToWide(host);
      break;
    }
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
  const size_t bytes = isNumber ? sizeof(DWORD) : (text.size() + 1) * sizeof(WCHAR);
  void* block = std::calloc(1, bytes);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (isNumber) {
    std::memcpy(block, &number, sizeof number);
  } else {
    std::memcpy(block, text.c_str(), bytes);
  }
  *buffer = static_cast<LPWSTR>(block);
  *bytesReturned = static_cast<DWORD>(bytes);
  return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() {
  for (const ModelSession& session : ListSessions()) {
    if (session.state == WTSActive) return session.id;
  }
  return 0xFFFFFFFFu;
}

// ---------------------------------------------------------------- processes

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  ModelProcess process;
  if (!sessionId || !LookupProcess(processId, &process)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *sessionId = process.session;
  return TRUE;
}

BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned) {
  if (!processIds || !bytesReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<ModelProcess> processes = ListProcesses();
  const size_t room = bytes / sizeof(DWORD);
  size_t n = 0;
  for (; n < processes.size() && n < room; ++n) processIds[n] = processes[n].pid;
  *bytesReturned = static_cast<DWORD>(n * sizeof(DWORD));
  return TRUE;
}

namespace {

class SnapshotObject : public KernelObject {
 public:
  std::vector<ModelProcess> processes;
  size_t next = 0;
};

BOOL SnapshotEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  auto object = LookupHandle<SnapshotObject>(snapshot);
  if (!object) return FALSE;
  if (!entry || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) object->next = 0;
  if (object->next >= object->processes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const ModelProcess& process = object->processes[object->next++];
  const DWORD size = entry->dwSize;
  std::memset(entry, 0, sizeof *entry);
  entry->dwSize = size;
  entry->th32ProcessID = process.pid;
  entry->th32ParentProcessID = process.parentPid;
  entry->cntThreads = 1;
  const std::u16string name = FileNameOf(process.imagePath).substr(0, MAX_PATH - 1);
  std::memcpy(entry->szExeFile, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<SnapshotObject>();
  snapshot->processes = ListProcesses();
  return InsertHandle(std::move(snapshot));
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return SnapshotEntry(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return SnapshotEntry(snapshot, entry, false); }

// ---------------------------------------------------------------- environment blocks

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  auto user = LookupToken(token);
  if (!environment || !user) {
    if (!user) SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Account account;
  if (!LookupAccount(user->uid, &account)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  std::vector<std::pair<std::string, std::string>> variables = {
      {"HOME", account.home},
      {"LOGNAME", account.name},
      {"USER", account.name},
      {"SHELL", account.shell},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
  };
  const std::string runtime = "/run/user/" + std::to_string(user->uid);
  struct stat st;
  if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user->uid) {
    variables.emplace_back("XDG_RUNTIME_DIR", runtime);
  }
  // The machine's own setting, the same for every user's processes.
  if (const char* machine = std::getenv("ZTP_MACHINE_FOLDER")) variables.emplace_back("ZTP_MACHINE_FOLDER", machine);
  if (inherit) {
    for (char** p = environ; p && *p; ++p) {
      const std::string entry = *p;
      const size_t equals = entry.find('=');
      if (equals == std::string::npos || equals == 0) continue;
      const std::string name = entry.substr(0, equals);
      bool replaced = false;
      for (const auto& [known, value] : variables) replaced = replaced || known == name;
      if (!replaced) variables.emplace_back(name, entry.substr(equals + 1));
    }
  }
  std::u16string block;
  for (const auto& [name, value] : variables) {
    block += Utf8ToWide(name + "=" + value);
    block += u'\0';
  }
  block += u'\0';
  auto* memory = static_cast<WCHAR*>(std::malloc(block.size() * sizeof(WCHAR)));
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(memory, block.data(), block.size() * sizeof(WCHAR));
  *environment = memory;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  std::free(environment);
  return TRUE;
}
