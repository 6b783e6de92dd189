#include "host/result_handoff.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "host/install_root.h"
#include "host/registry_access.h"
#include "host/thread_table.h"
#include "host/user_session.h"
#include "shlwapi.h"
#include "text/base64.h"
#include "text/text_conv.h"

const char16_t kPrinterKeyFormat[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Duv\\%s";
const char16_t kOpenFailureFormat[] = u"打开 %s 失败。Errno: %u\n";

namespace {

constexpr char16_t kPrinterName[] = u"QOR";
constexpr char16_t kViewerInSuite[] = u"corvale\\davera.exe";
constexpr size_t kMaxViewerCommandLine = 1024;
constexpr DWORD kViewerDelay = 2000;
// The cloud service is told that the file comes from this printer.
constexpr char16_t kFromThisPrinter[] = u"1";

// What a viewer thread gets: it owns all of it (and, once it is
// registered, its handle until the table takes it back).
struct ViewerStartBlock {
  char16_t* quotedPath = nullptr;  // process heap, MAX_PATH characters
  HANDLE thread = nullptr;
  DWORD printingProcessId = 0;
  bool registered = false;         // in the thread table
};

struct HeapPath {
  char16_t* path;
  ~HeapPath() {
    if (path) HeapFree(GetProcessHeap(), 0, path);
  }
};

// Whether the path can travel as one argument: no double quote and no
// control character, which no argument splitting reads back whole.
bool IsOneArgument(const char16_t* path) {
  for (const char16_t* c = path; *c; ++c) {
    if (*c == u'"' || *c < 0x20) return false;
  }
  return true;
}

void StartViewerWhenDue(const ViewerStartBlock& block) {
  if (!block.registered) return;
  // Woken early: the module is being unloaded, and nothing is started.
  if (SleepEx(kViewerDelay, TRUE) == WAIT_IO_COMPLETION) return;
  HeapPath root{GetSuiteRoot()};
  if (!root.path) return;
  std::u16string line;
  if (!BuildViewerCommandLine(root.path, block.quotedPath, &line)) return;
  RunInUserSession(line.data(), nullptr, FALSE, block.printingProcessId, nullptr, 0);
}

DWORD ViewerThreadProc(void* start) {
  auto* block = static_cast<ViewerStartBlock*>(start);
  try {
    StartViewerWhenDue(*block);
  } catch (...) {
    // Nothing is started; the exit step follows all the same.
  }
  // The exit step.
  HeapFree(GetProcessHeap(), 0, block->quotedPath);
  if (block->registered) {
    PdfShell::ThreadTable::RemoveThread(block->thread);
  } else {
    CloseHandle(block->thread);
  }
  delete block;
  return 0;
}

void StartCloudService(const char16_t* path, DWORD printingProcessId) {
  const std::u16string root = GetInstallRoot(true);
  if (root.empty()) return;
  std::u16string line = BuildCloudServiceCommandLine(root, path);
  RunInUserSession(line.data(), nullptr, FALSE, printingProcessId, nullptr, 0);
}

}  // namespace

HKEY BuildPrinterKeyPath() {
  const std::u16string path = FormatWideString(kPrinterKeyFormat, kPrinterName);
  return path.empty() ? nullptr : OpenRegistryKeyByPath(path.c_str(), KEY_READ);
}

void ReportOpenFailure(const char16_t* format, const char16_t* path, DWORD error) {
  try {
    OutputDebugStringW(FormatWideString(format, path, static_cast<unsigned>(error)).c_str());
  } catch (...) {
    OutputDebugStringW(u"DbgPrint crash.\n");
  }
}

bool BuildViewerCommandLine(const char16_t* suiteRoot, const char16_t* quotedPath, std::u16string* line) {
  char16_t viewer[MAX_PATH];
  if (!PathCombineW(viewer, suiteRoot, kViewerInSuite)) return false;
  // The program ends at the first blank or tab of an unquoted line: any
  // white space makes it quoted, and a quote of its own cannot be.
  const std::u16string_view program(viewer);
  if (program.find(u'"') != std::u16string_view::npos) return false;
  const bool quote =
      std::any_of(program.begin(), program.end(), [](char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); });
  *line = FormatWideString(quote ? u"\"%s\" %s" : u"%s %s", viewer, quotedPath);
  if (line->size() <= kMaxViewerCommandLine) return true;
  line->clear();
  return false;
}

std::u16string BuildCloudServiceCommandLine(const std::u16string& root, const char16_t* path) {
  const std::u16string parameters = FormatWideString(u"\"/file=%s\" /isFromQor=%s", path, kFromThisPrinter);
  const std::string utf8 = WideStringToUtf8(parameters);
  std::string encoded;
  EncodeBase64(&encoded, reinterpret_cast<const u8*>(utf8.data()), static_cast<u32>(utf8.size()));
  const std::u16string wide(encoded.begin(), encoded.end());
  return FormatWideString(
      u"\"%s\\varuzoruroz.exe\" Run /InstanceId:VarUzoruRoz \"%s\\qorcloudsvrimp.dll\" /run_ztprinter "
      u"/app_params=%s /src=%s /start_from=ztpdrv",
      root.c_str(), root.c_str(), wide.c_str(), u"ztpdrv");
}

BOOL OpenResultInViewer(const char16_t* path, DWORD printingProcessId) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (HKEY key = BuildPrinterKeyPath()) {
    DWORD disabled = 0;
    const bool forbidden = ReadRegistryDword(key, u"DisableAutoOpenPdf", &disabled) && disabled != 0;
    CloseRegistryKey(key);
    if (forbidden) return TRUE;
  }
  const size_t length = std::char_traits<char16_t>::length(path);
  if (length >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  if (!IsOneArgument(path)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return FALSE;
  }
  auto* quoted = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, MAX_PATH * sizeof(char16_t)));
  if (!quoted) {
    SetLastError(ERROR_OUTOFMEMORY);
    return FALSE;
  }
  std::memcpy(quoted, path, (length + 1) * sizeof(char16_t));
  if (std::u16string_view(quoted, length).find(u' ') != std::u16string_view::npos && !PathQuoteSpacesW(quoted)) {
    HeapFree(GetProcessHeap(), 0, quoted);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }

  auto* block = new (std::nothrow) ViewerStartBlock;
  if (!block) {
    HeapFree(GetProcessHeap(), 0, quoted);
    SetLastError(ERROR_OUTOFMEMORY);
    return FALSE;
  }
  block->quotedPath = quoted;
  block->printingProcessId = printingProcessId;
  block->thread = CreateThread(nullptr, 0, &ViewerThreadProc, block, CREATE_SUSPENDED, nullptr);
  if (!block->thread) {
    const DWORD error = GetLastError();
    delete block;
    HeapFree(GetProcessHeap(), 0, quoted);
    SetLastError(error);
    return FALSE;
  }
  // Registered before it runs; a thread that cannot be registered ends at
  // once, starting nothing.
  block->registered = PdfShell::ThreadTable::Insert(block->thread);
  const DWORD error = GetLastError();
  const bool registered = block->registered;
  ResumeThread(block->thread);  // the block is the thread's from here on
  if (registered) return TRUE;
  SetLastError(error);
  return FALSE;
}

void OpenFinishedPdf(u32 pathGiven, u8 mode, char16_t* path, DWORD printingProcessId) {
  HeapPath owned{path};
  if (pathGiven || !path) return;
  try {
    if (mode != 0) {
      if (!OpenResultInViewer(path, printingProcessId)) ReportOpenFailure(kOpenFailureFormat, path, GetLastError());
      return;
    }
    StartCloudService(path, printingProcessId);
  } catch (...) {
    // A hand-off that fails takes nothing from the file that was written.
  }
}
