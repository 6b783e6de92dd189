#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "win32/errno_map.h"
#include "win32/handles.h"
#include "win32/mappings.h"
#include "windows.h"
#include "ztp_platform_files.h"
#include "ztp_platform_paths.h"

namespace ztp_platform {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EFBIG:  // the process's file-size limit
    case EDQUOT: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_INVALID_PARAMETER;
  }
}

BOOL FailFromErrno() {
  SetLastError(Win32ErrorFromErrno(errno));
  return FALSE;
}

namespace {

class FileObject : public KernelObject {
 public:
  FileObject(int fd, bool canRead, bool canWrite) : fd_(fd), canRead_(canRead), canWrite_(canWrite) {}
  ~FileObject() override { ::close(fd_); }  // drops the share-mode marks with the descriptor

  std::mutex mutex;
  int fd() const { return fd_; }
  int Descriptor() const override { return fd_; }
  bool canRead() const { return canRead_; }
  bool canWrite() const { return canWrite_; }
  int64_t pointer = 0;

 private:
  int fd_;
  bool canRead_;
  bool canWrite_;
};

// ---------------------------------------------------------------- share modes
//
// Share modes hold across processes as they do on Windows: a handle marks
// what it does (reads, writes) and what it denies others (reading, writing)
// with shared open-file-description locks on four bytes far beyond any data
// of the file. An open first takes the file's flock, so that checking the
// marks of the other handles and setting its own is one step, and fails with
// ERROR_SHARING_VIOLATION when one of them conflicts. The marks go with the
// descriptor, when the handle is closed or the process ends.
constexpr off_t kShareMarks = 0x7FFFFFFF00000000;
enum ShareMark { kReads, kWrites, kDeniesRead, kDeniesWrite };

struct flock MarkLock(ShareMark mark, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareMarks + mark;
  lock.l_len = 1;
  return lock;
}

// Whether another handle holds the mark.
bool Marked(int fd, ShareMark mark) {
  struct flock lock = MarkLock(mark, F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool Mark(int fd, ShareMark mark) {
  struct flock lock = MarkLock(mark, F_RDLCK);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Holds the file's flock for the check-and-mark step (waiting at most a
// second for another opener's step).
class ShareStep {
 public:
  explicit ShareStep(int fd) : fd_(fd) {
    for (int i = 0; i < 1000; ++i) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      ::usleep(1000);
    }
  }
  ~ShareStep() {
    if (locked_) ::flock(fd_, LOCK_UN);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Checks the access and sharing of a new handle against the file's other
// handles and marks its own. A descriptor that cannot be read cannot take
// the marks; such a (write-only) handle goes unchecked.
bool TakeShare(int fd, bool reads, bool writes, DWORD share, bool readable) {
  if (!readable || (!reads && !writes)) return true;
  ShareStep step(fd);
  if (!step.locked()) return false;
  const bool deniesRead = !(share & FILE_SHARE_READ), deniesWrite = !(share & FILE_SHARE_WRITE);
  if ((reads && Marked(fd, kDeniesRead)) || (writes && Marked(fd, kDeniesWrite)) ||
      (deniesRead && Marked(fd, kReads)) || (deniesWrite && Marked(fd, kWrites))) {
    return false;
  }
  return (!reads || Mark(fd, kReads)) && (!writes || Mark(fd, kWrites)) && (!deniesRead || Mark(fd, kDeniesRead)) &&
         (!deniesWrite || Mark(fd, kDeniesWrite));
}

HANDLE OpenFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  bool canRead = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool canWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  int flags = O_CLOEXEC;
  struct stat st;
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool truncate = false;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT, truncate = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: truncate = true; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (truncate && !canWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // A writer opens for reading too where it may, so that its handle can
  // carry the share-mode marks; the handle still refuses reads.
  int fd = ::open(path.c_str(), flags | (canWrite ? O_RDWR : O_RDONLY), 0666);
  bool readable = fd >= 0;
  if (fd < 0 && canWrite && !canRead && errno == EACCES) fd = ::open(path.c_str(), flags | O_WRONLY, 0666);
  if (fd < 0) {
    FailFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  if (!TakeShare(fd, canRead, canWrite, share, readable)) {
    ::close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // Truncated only once the sharing allows this handle to write.
  if (truncate && ::ftruncate(fd, 0) != 0) {
    FailFromErrno();
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(std::make_shared<FileObject>(fd, canRead, canWrite));
  // As on Windows, opening an existing file with CREATE_ALWAYS or
  // OPEN_ALWAYS succeeds with ERROR_ALREADY_EXISTS.
  bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

std::shared_ptr<KernelObject> AdoptFileDescriptor(int fd) {
  if (auto mapping = AdoptMappingDescriptor(fd)) return mapping;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int mode = flags & O_ACCMODE;
  return std::make_shared<FileObject>(fd, mode != O_WRONLY, mode != O_RDONLY);
}

}  // namespace ztp_platform

using ztp_platform::FailFromErrno;
using ztp_platform::FileObject;
using ztp_platform::LookupHandle;

namespace {

// The temporary files: a slot is free (0), being changed (1) or holds a
// path (2); a signal handler reads only slots that hold one.
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TemporarySlot g_temporaries[64];

void FollowTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (TemporarySlot& slot : g_temporaries) {
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(2);
    return;
  }
}

void ForgetTemporary(const std::string& path) {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() != 2 || path != slot.path) continue;
    int holds = 2;
    if (slot.state.compare_exchange_strong(holds, 1)) slot.state.store(0);
  }
}

}  // namespace

void ztp_platform::RemoveTemporaryFiles() {
  for (TemporarySlot& slot : g_temporaries) {
    if (slot.state.load() == 2) ::unlink(slot.path);
  }
}

bool ztp_platform::ReplaceFileAt(const std::string& target, const std::string& replacement) {
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) {
    if (::lchown(replacement.c_str(), old.st_uid, old.st_gid) != 0) {
      (void)::lchown(replacement.c_str(), static_cast<uid_t>(-1), old.st_gid);  // the group alone, where allowed
    }
    if (::chmod(replacement.c_str(), old.st_mode & 07777) != 0) return false;
  }
  if (::rename(replacement.c_str(), target.c_str()) != 0) return false;
  ForgetTemporary(replacement);
  return true;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  return ztp_platform::OpenFile(ztp_platform::MachinePathW(fileName), desiredAccess, shareMode,
                                creationDisposition);
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
  return ztp_platform::OpenFile(ztp_platform::MachinePathA(fileName), desiredAccess, shareMode,
                                creationDisposition);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
  if (bytesRead) *bytesRead = 0;
  auto object = LookupHandle<FileObject>(file);
  if (!object) return FALSE;
  if (!object->canRead()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && bytesToRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->mutex);
  DWORD done = 0;
  while (done < bytesToRead) {
    ssize_t n = ::pread(object->fd(), static_cast<char*>(buffer) + done, bytesToRead - done,
                        object->pointer + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      object->pointer += done;
      if (bytesRead) *bytesRead = done;
      return FailFromErrno();
    }
    if (n == 0) break;  // end of file: success with fewer bytes
    done += static_cast<DWORD>(n);
  }
  object->pointer += done;
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED) {
  if (bytesWritten) *bytesWritten = 0;
  auto object = LookupHandle<FileObject>(file);
  if (!object) return FALSE;
  if (!object->canWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && bytesToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->mutex);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = ::pwrite(object->fd(), static_cast<const char*>(buffer) + done,
                         bytesToWrite - done, object->pointer + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      object->pointer += done;
      if (bytesWritten) *bytesWritten = done;
      return FailFromErrno();
    }
    done += static_cast<DWORD>(n);
  }
  object->pointer += done;
  if (bytesWritten) *bytesWritten = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer,
                      DWORD moveMethod) {
  auto object = LookupHandle<FileObject>(file);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(object->mutex);
  int64_t base = 0;
  switch (moveMethod) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = object->pointer; break;
    case FILE_END: {
      struct stat st;
      if (::fstat(object->fd(), &st) != 0) return FailFromErrno();
      base = st.st_size;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  int64_t target;
  if (__builtin_add_overflow(base, distance.QuadPart, &target) || target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  object->pointer = target;
  if (newPointer) newPointer->QuadPart = target;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto object = LookupHandle<FileObject>(file);
  if (!object) return FALSE;
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (::fstat(object->fd(), &st) != 0) return FailFromErrno();
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = LookupHandle<FileObject>(file);
  if (!object) return FALSE;
  if (::fsync(object->fd()) != 0 && errno != EINVAL && errno != EROFS) return FailFromErrno();
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = LookupHandle<FileObject>(file);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(object->mutex);
  if (::ftruncate(object->fd(), object->pointer) != 0) return FailFromErrno();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  std::string path = ztp_platform::MachinePathW(fileName);
  if (path.empty() || ::unlink(path.c_str()) != 0) {
    if (path.empty()) errno = ENOENT;
    return FailFromErrno();
  }
  ForgetTemporary(path);
  return TRUE;
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
  if (!pathName || !tempFileName || unique > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folder(pathName, ztp_platform::WideLength(pathName));
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  const std::u16string prefix =
      prefixString ? std::u16string(prefixString, ztp_platform::WideLength(prefixString)).substr(0, 3) : u"";
  // Numbers from a start of this process's own, so that processes seldom
  // try each other's.
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 2654435761u};
  for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
    unsigned number = unique;
    while (number == 0) number = next++ & 0xFFFF;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number);
    const std::u16string name = folder + prefix + ztp_platform::Utf8ToWide(hex) + u".tmp";
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    std::char_traits<char16_t>::copy(tempFileName, name.c_str(), name.size() + 1);
    if (unique) return unique;  // named, not made
    const std::string path = ztp_platform::MachinePathW(tempFileName);
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      FollowTemporary(path);
      return number;
    }
    if (errno != EEXIST) {
      tempFileName[0] = 0;
      FailFromErrno();
      return 0;
    }
  }
  tempFileName[0] = 0;
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  const std::string from = ztp_platform::MachinePathW(existingFileName);
  const std::string to = ztp_platform::MachinePathW(newFileName);
  if (from.empty() || to.empty() || (flags & ~DWORD{MOVEFILE_REPLACE_EXISTING})) {
    SetLastError(from.empty() || to.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int moved = (flags & MOVEFILE_REPLACE_EXISTING)
                        ? ::rename(from.c_str(), to.c_str())
                        : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // (Not ReplaceFileAt: a moved file keeps its own permissions.)
  if (moved != 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    return FailFromErrno();
  }
  ForgetTemporary(from);
  return TRUE;
}

BOOL ReplaceFileW(LPCWSTR replacedFileName, LPCWSTR replacementFileName, LPCWSTR backupFileName, DWORD flags,
                  LPVOID, LPVOID) {
  const std::string replaced = ztp_platform::MachinePathW(replacedFileName);
  const std::string replacement = ztp_platform::MachinePathW(replacementFileName);
  if (replaced.empty() || replacement.empty() || backupFileName || flags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat old;
  if (::stat(replaced.c_str(), &old) != 0 || !ztp_platform::ReplaceFileAt(replaced, replacement)) {
    return FailFromErrno();
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  std::string path = ztp_platform::MachinePathW(fileName);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    if (path.empty()) errno = ENOENT;
    FailFromErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}
