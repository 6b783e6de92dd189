#include "host/save_dialog.h"

#include <cstring>
#include <string>

#include "common/utf16.h"
#include "host/file_names.h"
#include "host/output_choice.h"
#include "host/system_path.h"
#include "shellapi.h"
#include "shlwapi.h"
#include "text/text_conv.h"

const char16_t kMessageBoxTag[] = u"3F6B2D81-4C7A-4E19-9D35-A2B8C0E4F617";

namespace {

constexpr DWORD kExitChosen = 0;
constexpr DWORD kExitFailed = 1;
constexpr DWORD kExitTooLong = 14;
constexpr DWORD kExitBadCommandLine = 1639;  // ERROR_INVALID_COMMAND_LINE
constexpr size_t kMaxWarningCharacters = 512;
constexpr char16_t kWarningCaption[] = u"打印成PDF文件";

// The argument array of CommandLineToArgvW, freed with the object.
struct Arguments {
  LPWSTR* argv = nullptr;
  int count = 0;
  explicit Arguments(const char16_t* line) { argv = CommandLineToArgvW(line, &count); }
  ~Arguments() {
    if (argv) LocalFree(argv);
  }
  bool Number(int index, int* value) const {
    return argv && index < count && StrToIntExW(argv[index], STIF_SUPPORT_HEX, value);
  }
};

HANDLE HandleOf(int value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<uint32_t>(value))); }

// The message-box mode: the text comes from the mapping, read no further
// than the view it was given.
DWORD ShowMessageFromBlock(const char16_t* line) {
  const Arguments arguments(line);
  int handle = 0, size = 0, style = 0;
  if (arguments.count < 4 || !arguments.Number(1, &handle) || !arguments.Number(2, &size) ||
      !arguments.Number(3, &style) || size <= 0) {
    return kExitBadCommandLine;
  }
  void* view = MapViewOfFile(HandleOf(handle), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (!view) return GetLastError();
  CloseHandle(HandleOf(handle));
  const auto* text = static_cast<const char16_t*>(view);
  const size_t capacity = static_cast<size_t>(size) / sizeof(char16_t);
  size_t length = 0;
  while (length < capacity && text[length]) ++length;
  const std::u16string message(text, length);
  const int button = MessageBoxW(nullptr, message.c_str(), u"QOR文字", static_cast<UINT>(style));
  UnmapViewOfFile(view);
  return static_cast<DWORD>(button);
}

// Asks whether an existing file may be replaced; true for yes.
bool MayReplace(const char16_t* path) {
  const std::u16string text =
      FormatWideString(IsChineseCodePage() ? u"%s 已存在。\n要替换它吗？" : u"%s already exists.\nDo you want to replace it?", path);
  return MessageBoxW(nullptr, text.c_str(), kWarningCaption, MB_YESNO | MB_ICONWARNING) == IDYES;
}

}  // namespace

extern "C" void _Spl64Cast(HWND, HINSTANCE, LPSTR commandLine, int) {
  HMODULE user = GetModuleHandleW(u"User32.dll");
  if (!user) {
    const std::u16string folder = BuildSystemPath();
    if (!folder.empty()) user = LoadLibraryW((folder + u"\\User32.dll").c_str());
  }
  if (user) {
    using SetAware = BOOL (*)();
    if (auto aware = reinterpret_cast<SetAware>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDPIAware")))) {
      aware();
    }
  }
  ExitProcess(HandleSpl64CastCommand(commandLine));
}

DWORD HandleSpl64CastCommand(LPCSTR commandLine) {
  if (!commandLine) return kExitBadCommandLine;
  const int units = MultiByteToWideChar(CP_ACP, 0, commandLine, -1, nullptr, 0);
  if (units < 1) return kExitBadCommandLine;
  auto* text = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(units) * sizeof(char16_t)));
  if (!text) return kExitTooLong;
  DWORD code = kExitBadCommandLine;
  if (MultiByteToWideChar(CP_ACP, 0, commandLine, -1, text, units) == units) {
    const bool messageBox = std::u16string_view(text).find(kMessageBoxTag) != std::u16string_view::npos;
    code = messageBox ? ShowMessageFromBlock(text) : HandleSaveDialogRequest(text, -1);
  }
  HeapFree(GetProcessHeap(), 0, text);
  return code;
}

DWORD HandleSaveDialogRequest(const char16_t* commandLine, int length) {
  if (!commandLine) return kExitBadCommandLine;
  std::u16string line = length < 0 ? std::u16string(commandLine) : std::u16string(commandLine, static_cast<size_t>(length));
  for (char16_t& c : line) {
    if (c == u'\'') c = u'"';  // the quoted marker becomes one argument
  }
  const Arguments arguments(line.c_str());
  if (arguments.count < 5) return kExitBadCommandLine;
  int handle = 0, buffer = 0, capacity = 0, processId = 0;
  if (!arguments.Number(3, &handle) || !arguments.Number(1, &buffer) || !arguments.Number(2, &capacity) ||
      !arguments.Number(4, &processId)) {
    return kExitBadCommandLine;
  }
  auto* view = static_cast<char16_t*>(
      MapViewOfFile(HandleOf(handle), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kPathBlockBytes));
  if (!view) return GetLastError();
  // The document name, read no further than the block.
  constexpr size_t kBlockUnits = kPathBlockBytes / sizeof(char16_t);
  char16_t name[kBlockUnits];
  const size_t nameLength = BoundedWholeLength(view, kBlockUnits - 1);
  std::memcpy(name, view, nameLength * sizeof(char16_t));
  name[nameLength] = 0;

  char16_t result[kBlockUnits] = {};
  DWORD code;
  if (ShowSaveDialog(static_cast<DWORD>(processId), name, result)) {
    const int64_t bytes = static_cast<int64_t>(std::char_traits<char16_t>::length(result) * sizeof(char16_t));
    if (bytes <= capacity) {
      std::memcpy(view, result, kPathBlockBytes);
      code = kExitChosen;
    } else {
      code = kExitTooLong;
    }
  } else {
    code = GetLastError() == ERROR_CANCELLED ? ERROR_CANCELLED : kExitFailed;
  }
  UnmapViewOfFile(view);
  return code;
}

BOOL ShowSaveDialog(DWORD, const char16_t* documentName, char16_t* result) {
  if (!MakeOutputFileName(documentName, result)) return FALSE;
  char16_t customFilter[MAX_PATH] = {};
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = u"PDF文件\0*.pdf\0";
  dialog.lpstrCustomFilter = customFilter;
  dialog.nMaxCustFilter = MAX_PATH - 1;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = result;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrTitle = u"导出为QOR PDF";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  // The dialog asks about replacing the name that will be written.
  dialog.lpstrDefExt = u"pdf";
  for (;;) {
    if (!GetSaveFileNameW(&dialog)) {
      const DWORD error = CommDlgExtendedError();
      SetLastError(error ? error : ERROR_CANCELLED);
      return FALSE;
    }
    for (char16_t* c = result; *c; ++c) {
      if (*c == u'\u00A0') *c = u' ';
    }
    const std::u16string chosen(result);
    if (!PathRenameExtensionW(result, u".pdf")) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    // A name the dialog did not ask about: the user is asked here.
    if (chosen != result && PathFileExistsW(result) && !MayReplace(result)) continue;

    HANDLE file = CreateFileW(result, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return TRUE;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) return TRUE;
    std::u16string warning = FormatWideString(u"%s 正在被占用，请更换保存路径。", result);
    if (warning.size() > kMaxWarningCharacters) {
      warning.resize(WholeCharacterLength(warning.data(), kMaxWarningCharacters));
    }
    if (MessageBoxW(nullptr, warning.c_str(), kWarningCaption, MB_OK | MB_ICONWARNING) != IDOK) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
}
