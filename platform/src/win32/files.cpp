#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "win32/errno_map.h"
#include "win32/handles.h"
#include "win32/mappings.h"
#include "windows.h"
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
