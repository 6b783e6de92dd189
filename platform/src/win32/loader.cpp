// Modules, the system's folders and its version.
#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "psapi.h"
#include "shlwapi.h"
#include "tlhelp32.h"
#include "userenv.h"
#include "winver.h"
#include "windows.h"
#include "wtsapi32.h"
#include "ztp_platform_paths.h"

namespace {

struct Export {
  const char* name;
  FARPROC address;
};

template <class F>
FARPROC Address(F* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// The system libraries this platform layer stands for, with what callers
// look up in them at run time.
struct SystemModule {
  const char16_t* name;
  std::vector<Export> exports;
};

const std::vector<SystemModule>& SystemModules() {
  static const auto* modules = new std::vector<SystemModule>{
      {u"kernel32.dll",
       {{"GetLastError", Address(&GetLastError)},
        {"SetLastError", Address(&SetLastError)},
        {"GetCurrentProcessId", Address(&GetCurrentProcessId)},
        {"ProcessIdToSessionId", Address(&ProcessIdToSessionId)},
        {"IsWow64Process", Address(&IsWow64Process)},
        {"GetWindowsDirectoryW", Address(&GetWindowsDirectoryW)},
        {"GetSystemDirectoryW", Address(&GetSystemDirectoryW)},
        {"CreateToolhelp32Snapshot", Address(&CreateToolhelp32Snapshot)},
        {"Process32FirstW", Address(&Process32FirstW)},
        {"Process32NextW", Address(&Process32NextW)},
        {"K32EnumProcesses", Address(&EnumProcesses)},
        {"K32GetProcessImageFileNameW", Address(&GetProcessImageFileNameW)}}},
      {u"user32.dll",
       {{"PostThreadMessageW", Address(&PostThreadMessageW)},
        {"GetMessageW", Address(&GetMessageW)},
        {"PeekMessageW", Address(&PeekMessageW)},
        {"MsgWaitForMultipleObjects", Address(&MsgWaitForMultipleObjects)},
        {"SetProcessDPIAware", Address(&SetProcessDPIAware)}}},
      {u"version.dll",
       {{"GetFileVersionInfoSizeW", Address(&GetFileVersionInfoSizeW)},
        {"GetFileVersionInfoW", Address(&GetFileVersionInfoW)},
        {"VerQueryValueW", Address(&VerQueryValueW)}}},
      {u"advapi32.dll",
       {{"OpenProcessToken", Address(&OpenProcessToken)},
        {"GetTokenInformation", Address(&GetTokenInformation)},
        {"ImpersonateLoggedOnUser", Address(&ImpersonateLoggedOnUser)},
        {"RevertToSelf", Address(&RevertToSelf)},
        {"CreateProcessAsUserW", Address(&CreateProcessAsUserW)}}},
      {u"shell32.dll", {}},
      {u"shlwapi.dll",
       {{"PathFindFileNameW", Address(&PathFindFileNameW)},
        {"UrlGetPartW", Address(&UrlGetPartW)},
        {"UrlUnescapeA", Address(&UrlUnescapeA)}}},
      {u"userenv.dll",
       {{"CreateEnvironmentBlock", Address(&CreateEnvironmentBlock)},
        {"DestroyEnvironmentBlock", Address(&DestroyEnvironmentBlock)}}},
      {u"psapi.dll",
       {{"EnumProcesses", Address(&EnumProcesses)},
        {"GetProcessImageFileNameW", Address(&GetProcessImageFileNameW)}}},
      {u"wtsapi32.dll",
       {{"WTSEnumerateSessionsW", Address(&WTSEnumerateSessionsW)},
        {"WTSFreeMemory", Address(&WTSFreeMemory)},
        {"WTSQueryUserToken", Address(&WTSQueryUserToken)},
        {"WTSQuerySessionInformationW", Address(&WTSQuerySessionInformationW)},
        {"WTSGetActiveConsoleSessionId", Address(&WTSGetActiveConsoleSessionId)}}},
  };
  return *modules;
}

std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// The file name of a module name, lower case, with ".dll" when it has no
// extension.
std::u16string ModuleKey(LPCWSTR name) {
  std::u16string key = Lower(PathFindFileNameW(name));
  if (key.find(u'.') == std::u16string::npos) key += u".dll";
  return key;
}

const SystemModule* FindSystemModule(const std::u16string& key) {
  for (const SystemModule& module : SystemModules()) {
    if (key == module.name) return &module;
  }
  return nullptr;
}

bool IsSystemModule(HMODULE module) {
  for (const SystemModule& m : SystemModules()) {
    if (module == &m) return true;
  }
  return false;
}

struct LoadedModule {
  void* handle;
  unsigned references;
};

std::mutex& LoaderMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<std::u16string, LoadedModule>& Loaded() {
  static auto* loaded = new std::map<std::u16string, LoadedModule>;
  return *loaded;
}

UINT CopyPath(const char16_t* path, LPWSTR buffer, UINT size) {
  const UINT length = static_cast<UINT>(std::char_traits<char16_t>::length(path));
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, path, (length + 1) * sizeof(WCHAR));
  return length;
}

constexpr DWORD kMajor = 10, kMinor = 0, kBuild = 19045;

bool Meets(DWORD have, DWORD want, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return have == want;
    case VER_GREATER: return have > want;
    case VER_GREATER_EQUAL: return have >= want;
    case VER_LESS: return have < want;
    case VER_LESS_EQUAL: return have <= want;
    default: return false;
  }
}

int TypeIndex(DWORD type) {
  for (int i = 0; i < 8; ++i) {
    if (type == (1u << i)) return i;
  }
  return -1;
}

}  // namespace

namespace {

// The program's own module handle.
HMODULE ProgramModule() {
  static void* program = ::dlopen(nullptr, RTLD_NOW);
  return program;
}

// The program's path as it was started (through a link, the link's own),
// as Windows names a program by the path it was started from.
std::string ProgramPath() {
  const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started && started[0] == '/') return started;
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return ProgramModule();
  const std::u16string key = ModuleKey(moduleName);
  if (const SystemModule* module = FindSystemModule(key)) return const_cast<SystemModule*>(module);
  std::lock_guard<std::mutex> lock(LoaderMutex());
  auto it = Loaded().find(key);
  if (it != Loaded().end()) return it->second.handle;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string key = ModuleKey(fileName);
  if (const SystemModule* module = FindSystemModule(key)) return const_cast<SystemModule*>(module);
  const std::string path = ztp_platform::MachinePathW(fileName);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(LoaderMutex());
  LoadedModule& loaded = Loaded()[key];
  if (loaded.handle && loaded.handle != handle) {
    // Another library of the same file name stays the one found by name.
    return handle;
  }
  loaded.handle = handle;
  ++loaded.references;
  return handle;
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (IsSystemModule(module)) return TRUE;
  {
    std::lock_guard<std::mutex> lock(LoaderMutex());
    for (auto it = Loaded().begin(); it != Loaded().end(); ++it) {
      if (it->second.handle != module) continue;
      if (--it->second.references == 0) Loaded().erase(it);
      break;
    }
  }
  return ::dlclose(module) == 0 ? TRUE : FALSE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (IsSystemModule(module)) {
    for (const Export& e : static_cast<const SystemModule*>(module)->exports) {
      if (std::strcmp(e.name, procName) == 0) return e.address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(module, procName);
  if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(symbol);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::u16string path;
  if (!module || module == ProgramModule()) {
    path = ztp_platform::WindowsPathOf(ProgramPath());
  } else if (IsSystemModule(module)) {
    path = u"C:\\Windows\\System32\\" + std::u16string(static_cast<const SystemModule*>(module)->name);
  } else {
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = ztp_platform::WindowsPathOf(map->l_name && *map->l_name ? map->l_name : ProgramPath());
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(path.size());
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  Dl_info info{};
  if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION) || !::dladdr(address, &info) || !info.dli_fname) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A library's handle is what dlopen answers for it; the program has its own.
  HMODULE module = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (module) {
    ::dlclose(module);  // NOLOAD took a reference; the library stays loaded
  } else {
    module = ProgramModule();
  }
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  *buffer = MEMORY_BASIC_INFORMATION{};
  buffer->BaseAddress = reinterpret_cast<PVOID>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
  buffer->AllocationBase = module;
  buffer->AllocationProtect = PAGE_EXECUTE_READ;
  buffer->RegionSize = page;
  buffer->State = MEM_COMMIT;
  buffer->Protect = PAGE_EXECUTE_READ;
  buffer->Type = MEM_IMAGE;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyPath(u"C:\\Windows", buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return CopyPath(u"C:\\Windows\\System32", buffer, size); }

UINT GetSystemWow64DirectoryW(LPWSTR, UINT) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

BOOL SetProcessDPIAware() { return TRUE; }

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
  for (int i = 0; i < 8; ++i) {
    if (!(typeMask & (1u << i))) continue;
    conditionMask &= ~(ULONGLONG(7) << (3 * i));
    conditionMask |= ULONGLONG(condition & 7) << (3 * i);
  }
  return conditionMask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, ULONGLONG conditionMask) {
  if (!info || typeMask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto condition = [&](DWORD type) { return static_cast<BYTE>((conditionMask >> (3 * TypeIndex(type))) & 7); };
  // Major, minor and service-pack versions are compared as one number, from
  // the most significant part that is asked for.
  const DWORD parts[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};
  const DWORD have[] = {kMajor, kMinor, 0, 0};
  const DWORD want[] = {info->dwMajorVersion, info->dwMinorVersion, info->wServicePackMajor,
                        info->wServicePackMinor};
  bool ok = true;
  int first = -1;
  for (int i = 0; i < 4; ++i) {
    if (typeMask & parts[i]) {
      first = i;
      break;
    }
  }
  if (first >= 0) {
    const BYTE c = condition(parts[first]);
    int i = first;
    while (i < 4 && (!(typeMask & parts[i]) || have[i] == want[i])) ++i;
    ok = i == 4 ? Meets(0, 0, c) : Meets(have[i], want[i], c);
  }
  if (typeMask & VER_BUILDNUMBER) ok = ok && Meets(kBuild, info->dwBuildNumber, condition(VER_BUILDNUMBER));
  if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}
