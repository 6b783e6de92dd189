#include "driver/output_file.h"

#include <cstring>
#include <string>

#include "common/utf16.h"
#include "host/system_path.h"
#include "host/text_conv.h"
#include "host/user_session.h"
#include "shlwapi.h"

namespace {

// Folders tried after the first one for the same millisecond.
constexpr u32 kFolderAttempts = 100;

bool CopyPath(const std::u16string& text, char16_t* out) {
  if (text.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

// Runs work as the user who prints the job (the thread's own identity when
// the process is that user); false, with work not done, when the driver
// cannot act as that user.
template <class Work>
bool AsPrintingUser(DWORD printingProcessId, Work&& work) {
  BYTE impersonating = 0;
  if (!ImpersonatePrintingUser(printingProcessId, &impersonating)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  work();
  const DWORD error = GetLastError();
  if (impersonating) RevertToSelf();
  SetLastError(error);
  return true;
}

}  // namespace

BOOL MakeFreshOutputFolder(const char16_t* tempPath, const SYSTEMTIME& now, char16_t* folder) {
  if (!tempPath || !folder) return FALSE;
  const std::u16string base = FormatWideString(u"%s%04d%02d%02d%02d%02d%02d%03d", tempPath, now.wYear, now.wMonth,
                                               now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  for (u32 attempt = 0; attempt <= kFolderAttempts; ++attempt) {
    const std::u16string name = attempt ? base + FormatWideString(u"-%u", attempt) : base;
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    if (CreateDirectoryW(name.c_str(), nullptr)) return CopyPath(name, folder) ? TRUE : FALSE;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  }
  return FALSE;
}

BOOL JoinOutputPath(const char16_t* folder, const char16_t* fileName, char16_t* path) {
  if (!folder || !fileName || !path) return FALSE;
  std::u16string joined = std::u16string(folder) + u"\\";
  std::u16string name(fileName);
  if (joined.size() + name.size() >= MAX_PATH) {
    const std::u16string extension(PathFindExtensionW(fileName));
    const size_t stem = name.size() - extension.size();
    const size_t room = MAX_PATH - 1 - joined.size();
    if (room <= extension.size()) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    // A character outside the BMP is kept whole or not at all.
    const size_t keep = WholeCharacterLength(name.data(), std::min(stem, room - extension.size()));
    if (keep == 0) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return FALSE;
    }
    name = name.substr(0, keep) + extension;
  }
  return CopyPath(joined + name, path) ? TRUE : FALSE;
}

HANDLE OpenJobOutputFile(const char16_t* path, u8 mode, DWORD printingProcessId) {
  if (!path || !path[0]) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto open = [&](DWORD disposition) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  if (mode == 0) return open(CREATE_NEW);
  if (!IsFullPath(path)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  AsPrintingUser(printingProcessId, [&] { file = open(CREATE_ALWAYS); });
  return file;
}

void RemoveJobOutputFile(const char16_t* path, u8 mode, DWORD printingProcessId) {
  if (!path || !path[0]) return;
  if (mode != 0) {
    AsPrintingUser(printingProcessId, [&] { DeleteFileW(path); });
    return;
  }
  DeleteFileW(path);
  RemoveJobOutputFolder(path);
}

void RemoveJobOutputFolder(const char16_t* path) {
  if (!path) return;
  const std::u16string folder(path);
  const size_t slash = folder.find_last_of(u'\\');
  if (slash != std::u16string::npos && slash > 0) RemoveDirectoryW(folder.substr(0, slash).c_str());
}
