#include "host/output_choice.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "host/file_names.h"
#include "host/registry_access.h"
#include "host/result_handoff.h"
#include "host/shared_block.h"
#include "host/system_path.h"
#include "host/user_session.h"
#include "shlobj.h"
#include "shlwapi.h"
#include "text/text_conv.h"

const char16_t kSaveDialogMarker[] = u"7E3A1C5D9B2F4E60A8D1C3B5F7092E4A";

const char16_t kCreateFailureFormat[] = u"Cannot create %s (error %u).\n";

namespace {

constexpr size_t kMaxCommandLine = 1024;
// Names tried on the Desktop while other jobs take the ones found free.
constexpr int kDesktopAttempts = 100;

// The Desktop files made for jobs and not yet claimed.
std::mutex g_reservationsLock;
std::set<std::u16string> g_reservations;
constexpr DWORD kNoProcess = 0xFFFFFFFFu;
constexpr char16_t kShellFoldersKey[] = u"\\\\.\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Copies at most capacity - 1 characters and the terminator, reading no
// further than that; false, with out empty, when text does not fit.
bool CopyBounded(const char16_t* text, char16_t* out, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n]) ++n;
  if (n >= capacity) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, text, n * sizeof(char16_t));
  out[n] = 0;
  return true;
}

// Handles and memory of one request, released on every path.
struct RequestResources {
  HANDLE mapping = nullptr;
  void* view = nullptr;
  PSID user = nullptr;
  HKEY key = nullptr;
  char16_t* desktop = nullptr;
  ~RequestResources() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    if (user) HeapFree(GetProcessHeap(), 0, user);
    if (key) CloseRegistryKey(key);
    if (desktop) HeapFree(GetProcessHeap(), 0, desktop);
  }
};

// The fallback: the default file name on the printing user's Desktop, made
// unique.
BOOL DesktopFallback(DWORD processId, DWORD session, char16_t* output, RequestResources& resources) {
  output[0] = 0;
  resources.key = OpenRegistryKeyPath(kShellFoldersKey, KEY_READ, session);
  if (!resources.key) return FALSE;
  resources.desktop = ReadRegistryString(resources.key, u"Desktop");
  if (!resources.desktop) return FALSE;
  const char16_t* name = IsChineseCodePage() ? u"QOR导出为PDF.pdf" : u"QORExplortToPDF.pdf";
  char16_t joined[MAX_PATH];
  if (!PathCombineW(joined, resources.desktop, name) || !IsFullPath(joined)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return FALSE;
  }
  // Another job may take a name between the look and the create: the
  // create decides, and a taken name sends the look on to the next.
  for (int attempt = 0; attempt < kDesktopAttempts; ++attempt) {
    if (!PathYetAnotherMakeUniqueName(output, joined, nullptr, nullptr)) break;
    HANDLE file = INVALID_HANDLE_VALUE;
    const bool asUser = AsPrintingUser(processId, [&] {
      file = CreateFileW(output, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    });
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      std::lock_guard<std::mutex> lock(g_reservationsLock);
      g_reservations.insert(output);
      return TRUE;
    }
    const DWORD error = GetLastError();
    if (asUser && error == ERROR_FILE_EXISTS) continue;
    ReportOpenFailure(kCreateFailureFormat, output, error);
    SetLastError(error);
    break;
  }
  output[0] = 0;
  return FALSE;
}

}  // namespace

HANDLE CreatePathBlock(PSID user) { return CreateSharedBlock(user, kPathBlockBytes); }

bool BuildSaveDialogCommandLine(const char16_t* launcher, const char16_t* module, const void* buffer,
                                HANDLE block, DWORD processId, std::u16string* commandLine) {
  const DWORD announcedProcess = processId == GetCurrentProcessId() ? processId : kNoProcess;
  *commandLine = FormatWideString(u"%s \"%s\",_Spl64Cast '%s' 0x%08X %u 0x%08X %u", launcher, module,
                                  kSaveDialogMarker, static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)),
                                  kPathBlockBytes, static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)),
                                  announcedProcess);
  if (commandLine->size() <= kMaxCommandLine) return true;
  commandLine->clear();
  SetLastError(ERROR_OUTOFMEMORY);
  return false;
}

BOOL RequestOutputPath(DWORD processId, const char16_t* documentName, char16_t* output, u32* pathGiven) {
  if (!output) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  output[0] = 0;
  if (documentName && documentName[0] == u':') {
    if (pathGiven) *pathGiven = 1;
    if (!CopyBounded(documentName + 1, output, MAX_PATH)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    if (!IsFullPath(output)) {
      output[0] = 0;
      SetLastError(ERROR_BAD_PATHNAME);
      return FALSE;
    }
    return TRUE;
  }
  if (pathGiven) *pathGiven = 0;

  // The launcher, this module and its folder.
  char16_t launcher[MAX_PATH];
  const UINT systemLength = GetSystemDirectoryW(launcher, MAX_PATH);
  if (systemLength == 0 || systemLength >= MAX_PATH || !PathCombineW(launcher, launcher, u"Rundll32.exe")) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  PathQuoteSpacesW(launcher);
  MEMORY_BASIC_INFORMATION self{};
  char16_t module[MAX_PATH], folder[MAX_PATH];
  if (!VirtualQuery(reinterpret_cast<void*>(&RequestOutputPath), &self, sizeof self)) return FALSE;
  const DWORD moduleLength = GetModuleFileNameW(static_cast<HMODULE>(self.AllocationBase), module, MAX_PATH);
  if (moduleLength == 0 || moduleLength >= MAX_PATH) return FALSE;
  std::memcpy(folder, module, (moduleLength + 1) * sizeof(char16_t));
  PathRemoveFileSpecW(folder);
  if (!PathFileExistsW(module)) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
  }

  // The block, readable by the system and the printing user only.
  RequestResources resources;
  const DWORD session = GetPrintingSessionId(processId);
  resources.user = GetSessionUserSid(session);
  resources.mapping = CreatePathBlock(resources.user);
  if (!resources.mapping) return FALSE;
  resources.view = MapViewOfFile(resources.mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kPathBlockBytes);
  if (!resources.view) return FALSE;
  auto* block = static_cast<char16_t*>(resources.view);
  constexpr size_t kBlockUnits = kPathBlockBytes / sizeof(char16_t);
  // At most 259 units, so the name keeps its terminator in the block, and
  // whole characters.
  const size_t nameLength = BoundedWholeLength(documentName, kBlockUnits - 1);
  if (nameLength) std::memcpy(block, documentName, nameLength * sizeof(char16_t));

  std::u16string commandLine;
  if (!BuildSaveDialogCommandLine(launcher, module, output, resources.mapping, processId, &commandLine)) {
    return FALSE;
  }

  if (RunInUserSession(commandLine.data(), folder, TRUE, processId, &resources.mapping, 1)) {
    std::memcpy(output, block, (MAX_PATH - 1) * sizeof(char16_t));
    output[MAX_PATH - 1] = 0;
    if (IsFullPath(output)) return TRUE;
    output[0] = 0;
  } else if (GetLastError() == ERROR_CANCELLED) {
    return FALSE;
  }
  return DesktopFallback(processId, session, output, resources);
}

bool ClaimOutputReservation(const char16_t* path) {
  if (!path) return false;
  std::lock_guard<std::mutex> lock(g_reservationsLock);
  return g_reservations.erase(path) > 0;
}
