#include "driver/output_file.h"

#include <cstring>
#include <string>

#include "common/utf16.h"
#include "host/output_choice.h"
#include "host/result_handoff.h"
#include "host/system_path.h"
#include "host/user_session.h"
#include "shlwapi.h"
#include "text/text_conv.h"

namespace {

// Folders tried after the first one for the same millisecond.
constexpr u32 kFolderAttempts = 100;
// The new file beside a chosen path: ".zt<XXXX>.tmp".
constexpr char16_t kBesidePrefix[] = u".zt";

bool CopyPath(const std::u16string& text, char16_t* out) {
  if (text.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

// A file the job may replace: none, or a file (not a folder) it may write.
bool MayReplace(const char16_t* path) {
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// A new hidden file in path's folder (a temporary file of the process until
// it is placed), its path into written.
HANDLE OpenFileBeside(const char16_t* path, char16_t* written) {
  const std::u16string whole(path);
  const size_t slash = whole.find_last_of(u"\\/");
  if (slash == std::u16string::npos) {
    SetLastError(ERROR_BAD_PATHNAME);
    return INVALID_HANDLE_VALUE;
  }
  if (!MayReplace(path)) return INVALID_HANDLE_VALUE;
  if (!GetTempFileNameW(whole.substr(0, slash + 1).c_str(), kBesidePrefix, 0, written)) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFileW(written, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    DeleteFileW(written);
    SetLastError(error);
  }
  return file;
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

HANDLE OpenJobOutputFile(const char16_t* path, u8 mode, DWORD printingProcessId, char16_t* written) {
  if (!path || !path[0] || !written) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  written[0] = 0;
  auto open = [](const char16_t* file, DWORD disposition, DWORD attributes) {
    return CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, attributes,
                       nullptr);
  };
  HANDLE file = INVALID_HANDLE_VALUE;
  if (mode == 0) {
    file = open(path, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file != INVALID_HANDLE_VALUE) CopyPath(path, written);
  } else if (!IsFullPath(path)) {
    SetLastError(ERROR_BAD_PATHNAME);
  } else if (ClaimOutputReservation(path)) {
    AsPrintingUser(printingProcessId, [&] {
      file = open(path, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL);
      if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileW(path);
        SetLastError(error);
      }
    });
    if (file != INVALID_HANDLE_VALUE) CopyPath(path, written);
  } else {
    AsPrintingUser(printingProcessId, [&] { file = OpenFileBeside(path, written); });
  }
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    ReportOpenFailure(kCreateFailureFormat, path, error);
    written[0] = 0;
    SetLastError(error);
  }
  return file;
}

BOOL PlaceJobOutputFile(const char16_t* path, const char16_t* written, DWORD printingProcessId) {
  if (!path || !written || std::char_traits<char16_t>::compare(path, written, MAX_PATH) == 0) return TRUE;
  BOOL placed = FALSE;
  AsPrintingUser(printingProcessId, [&] {
    placed = ReplaceFileW(path, written, nullptr, 0, nullptr, nullptr);
    if (!placed && GetLastError() == ERROR_FILE_NOT_FOUND) {
      placed = MoveFileExW(written, path, MOVEFILE_REPLACE_EXISTING);
    }
    if (!placed) {
      const DWORD error = GetLastError();
      ReportOpenFailure(kCreateFailureFormat, path, error);
      DeleteFileW(written);
      SetLastError(error);
    }
  });
  return placed;
}

void RemoveJobOutputFile(const char16_t* written, u8 mode, DWORD printingProcessId) {
  if (!written || !written[0]) return;
  if (mode != 0) {
    AsPrintingUser(printingProcessId, [&] { DeleteFileW(written); });
    return;
  }
  DeleteFileW(written);
  RemoveJobOutputFolder(written);
}

void RemoveJobOutputFolder(const char16_t* path) {
  if (!path) return;
  const std::u16string folder(path);
  const size_t slash = folder.find_last_of(u'\\');
  if (slash != std::u16string::npos && slash > 0) RemoveDirectoryW(folder.substr(0, slash).c_str());
}
