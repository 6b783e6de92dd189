#include "host/install_root.h"

#include <functional>
#include <vector>

#include "host/registry_access.h"
#include "host/system_path.h"
#include "shlwapi.h"
#include "text/text_conv.h"
#include "winver.h"

namespace {

constexpr char16_t kSuiteCommonKey[] = u"Software\\Velmora\\Verezi\\6.0\\Common";
constexpr char16_t kSuiteUninstallKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora Verezi";
constexpr char16_t kCloudServiceFolder[] = u"\\corvale";

// A folder named by a full path: a relative one would name a folder of the
// printing application's current folder.
bool IsFolder(const std::u16string& path) {
  const DWORD attributes = !IsFullPath(path.c_str()) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "InstallRoot" of a key of HKEY_LOCAL_MACHINE; empty when it has none or
// it is not a full path.
std::u16string MachineInstallRoot(const char16_t* keyPath) {
  HKEY key = OpenRegistryKeyByPath(keyPath, KEY_QUERY_VALUE);
  if (!key) return {};
  char16_t* value = ReadRegistryString(key, u"InstallRoot");
  CloseRegistryKey(key);
  if (!value) return {};
  std::u16string root(value);
  HeapFree(GetProcessHeap(), 0, value);
  return IsFullPath(root.c_str()) ? root : std::u16string();
}

// version.dll and the three functions taken from it, loaded at first use
// and freed when the module unloads.
struct VersionLibrary {
  using SizeFunction = DWORD (*)(LPCWSTR, LPDWORD);
  using InfoFunction = BOOL (*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFunction = BOOL (*)(LPCVOID, LPCWSTR, LPVOID*, UINT*);

  VersionLibrary() {
    const std::u16string folder = BuildSystemPath();
    if (folder.empty()) return;
    module = LoadLibraryW((folder + u"\\version.dll").c_str());
    if (!module) return;
    query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(GetProcAddress(module, "VerQueryValueW")));
    info = reinterpret_cast<InfoFunction>(reinterpret_cast<void*>(GetProcAddress(module, "GetFileVersionInfoW")));
    size = reinterpret_cast<SizeFunction>(reinterpret_cast<void*>(GetProcAddress(module, "GetFileVersionInfoSizeW")));
  }
  ~VersionLibrary() {
    if (module) FreeLibrary(module);
  }
  HMODULE module = nullptr;
  QueryFunction query = nullptr;
  InfoFunction info = nullptr;
  SizeFunction size = nullptr;
};

}  // namespace

char16_t* GetSuiteRoot() {
  const std::vector<std::function<std::u16string()>> readers = {
      [] { return MachineInstallRoot(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Verezi\\6.0\\Common"); },
      [] { return MachineInstallRoot(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\PDF\\Common"); },
  };
  for (const auto& read : readers) {
    const std::u16string root = read();
    if (root.empty()) continue;
    const size_t bytes = (root.size() + 1) * sizeof(char16_t);
    auto* copy = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (!copy) {
      SetLastError(ERROR_OUTOFMEMORY);
      return nullptr;
    }
    std::char_traits<char16_t>::copy(copy, root.c_str(), root.size() + 1);
    return copy;
  }
  return nullptr;
}

std::u16string GetExecutableDirectory() {
  char16_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  PathRemoveFileSpecW(path);
  return path;
}

std::u16string CanonicalizePath(const std::u16string& path) {
  std::u16string plain;
  for (char16_t c : path) {
    if (c != u'"') plain += c == u'/' ? u'\\' : c;
  }
  char16_t canonical[MAX_PATH];
  if (plain.size() >= MAX_PATH || !PathCanonicalizeW(canonical, plain.c_str())) return {};
  return canonical;
}

std::u16string GetFileVersionString(const char16_t* filePath) {
  static VersionLibrary library;
  if (!library.query || !library.info || !library.size || !filePath) return {};
  DWORD handle = 0;
  const DWORD size = library.size(filePath, &handle);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  void* fixed = nullptr;
  UINT length = 0;
  if (!library.info(filePath, handle, size, block.data()) || !library.query(block.data(), u"\\", &fixed, &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return {};
  }
  const auto* version = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  std::u16string text = FormatWideString(u"%d.%d.%d.%d", HIWORD(version->dwFileVersionMS),
                                         LOWORD(version->dwFileVersionMS), HIWORD(version->dwFileVersionLS),
                                         LOWORD(version->dwFileVersionLS));
  if (text.size() > MAX_PATH - 1) text.resize(MAX_PATH - 1);
  return text;
}

std::u16string GetInstallRoot(bool sessionUser) {
  const std::u16string programFolder = GetExecutableDirectory();
  if (!programFolder.empty() && PathFileExistsW((programFolder + u"\\zel.dll").c_str())) return programFolder;

  // A program's folder is taken from a user's hive only by that user.
  const bool userHive = !sessionUser || RunsAsSessionUser();
  auto read = [&](const char16_t* subKey, const char16_t* name) -> std::u16string {
    if (userHive) return ReadUserThenMachineString(subKey, name, sessionUser);
    char16_t buffer[MAX_PATH];
    return SUCCEEDED(ReadRegistryStringValue(HKEY_LOCAL_MACHINE, subKey, name, buffer)) ? buffer : u"";
  };
  std::u16string root = CanonicalizePath(read(kSuiteCommonKey, u"InstallRoot"));
  if (!IsFolder(root)) root = CanonicalizePath(read(kSuiteUninstallKey, u"LocationRoot"));
  if (IsFolder(root)) {
    if (root.back() == u'\\') root.pop_back();
    return root + kCloudServiceFolder;
  }

  char16_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length > 0 && length < MAX_PATH && std::u16string_view(PathFindFileNameW(program)) == u"zellaunch.exe") {
    const std::u16string version = GetFileVersionString(program);
    const std::u16string folder = programFolder + u"\\" + version + kCloudServiceFolder;
    if (!version.empty() && IsFolder(folder)) return folder;
  }
  return {};
}
