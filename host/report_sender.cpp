#include "host/report_sender.h"

#include <cstring>
#include <vector>

#include "host/inherited_handles.h"
#include "host/registry_access.h"
#include "host/shared_block.h"
#include "shlwapi.h"
#include "text/text_conv.h"
#include "winspool.h"

namespace {

constexpr size_t kMaxCommandLine = 1024;

// The sender and its folder: the printer-driver folder's "3\virud.exe", or
// this module's "virud.exe".
bool FindSender(const char16_t* driverFolder, std::u16string* sender, std::u16string* folder) {
  *folder = std::u16string(driverFolder) + u"\\3";
  *sender = *folder + u"\\virud.exe";
  if (PathFileExistsW(sender->c_str())) return true;
  MEMORY_BASIC_INFORMATION self{};
  char16_t module[MAX_PATH];
  if (!VirtualQuery(reinterpret_cast<const void*>(&SendReportToHelper), &self, sizeof self)) return false;
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(self.AllocationBase), module, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || !PathRemoveFileSpecW(module)) return false;
  *folder = module;
  *sender = *folder + u"\\virud.exe";
  return true;
}

}  // namespace

char16_t* GetPrinterDriverDirectory() {
  DWORD needed = 0;
  if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(char16_t)) {
    return nullptr;
  }
  auto* folder = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed + sizeof(char16_t)));
  if (!folder) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder), needed, &needed)) {
    HeapFree(GetProcessHeap(), 0, folder);
    return nullptr;
  }
  return folder;
}

HANDLE CreateReportBlock(const std::u16string& text, DWORD* bytes) {
  *bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  PSID user = GetProcessUserSid();
  HANDLE block = CreateSharedBlock(user, *bytes);
  if (user) HeapFree(GetProcessHeap(), 0, user);
  if (!block) return nullptr;
  void* view = MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, *bytes);
  if (!view) {
    const DWORD error = GetLastError();
    CloseHandle(block);
    SetLastError(error);
    return nullptr;
  }
  std::memcpy(view, text.c_str(), *bytes);  // the block is zero-filled around it
  UnmapViewOfFile(view);
  return block;
}

bool BuildSenderCommandLine(const char16_t* sender, const char16_t* eventName, HANDLE block, DWORD bytes,
                            std::u16string* line) {
  char16_t program[MAX_PATH];
  const size_t length = std::char_traits<char16_t>::length(sender);
  if (length >= MAX_PATH) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  std::memcpy(program, sender, (length + 1) * sizeof(char16_t));
  PathQuoteSpacesW(program);
  *line = FormatWideString(u"%s %s 0x%x, 0x%x", program, eventName,
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), static_cast<unsigned>(bytes));
  if (line->size() <= kMaxCommandLine) return true;
  line->clear();
  SetLastError(ERROR_OUTOFMEMORY);
  return false;
}

BOOL SendReportToHelper(const char16_t* eventName, const HttpAgentImpl::Forms::Form& form) {
  char16_t* driverFolder = GetPrinterDriverDirectory();
  if (!driverFolder) return FALSE;
  std::u16string sender, folder;
  const bool found = FindSender(driverFolder, &sender, &folder);
  HeapFree(GetProcessHeap(), 0, driverFolder);
  if (!found) {
    SetLastError(ERROR_OUTOFMEMORY);
    return FALSE;
  }

  DWORD bytes = 0;
  HANDLE block = CreateReportBlock(HttpAgentImpl::Forms::EncodeForm(form), &bytes);
  if (!block) return FALSE;
  // The sender keeps its own handle; this one goes on every path.
  struct BlockCloser {
    HANDLE block;
    ~BlockCloser() { CloseHandle(block); }
  } closer{block};

  std::u16string line;
  if (!BuildSenderCommandLine(sender.c_str(), eventName, block, bytes, &line)) return FALSE;
  InheritedHandleList handles;
  if (!handles.Build(&block, 1)) return FALSE;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = handles.list();
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_DEFAULT_ERROR_MODE | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                      &startup.StartupInfo, &child)) {
    return FALSE;
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return TRUE;
}
