// File mappings of the page file over memfds. A mapping's memfd is opened
// read-only for a PAGE_READONLY mapping, so the descriptor itself carries
// what its holders may do, also in a child process that takes it over.
#include "win32/mappings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "win32/errno_map.h"
#include "win32/object_security.h"
#include "windows.h"
#include "memoryapi.h"
#include "ztp_platform_security.h"

namespace ztp_platform {
namespace {

constexpr const char* kMemfdName = "ztp-mapping";
constexpr uint64_t kAllocationGranularity = 65536;

class MappingObject : public KernelObject {
 public:
  MappingObject(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~MappingObject() override { ::close(fd_); }
  int Descriptor() const override { return fd_; }
  int fd() const { return fd_; }
  bool writable() const { return writable_; }
  ObjectSecurity security;

 private:
  int fd_;
  bool writable_;
};

// Views by address, with their lengths.
struct Views {
  std::mutex mutex;
  std::map<uintptr_t, size_t> lengths;
};

Views& AllViews() {
  static auto* views = new Views;
  return *views;
}

bool IsMappingMemfd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[128] = {};
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  const std::string expected = std::string("/memfd:") + kMemfdName;
  return n > 0 && std::string(target, static_cast<size_t>(n)).rfind(expected + " ", 0) == 0;
}

}  // namespace

std::shared_ptr<KernelObject> AdoptMappingDescriptor(int fd) {
  if (!IsMappingMemfd(fd)) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::make_shared<MappingObject>(fd, (flags & O_ACCMODE) == O_RDWR);
}

std::u16string ObjectSecurityText(HANDLE object) {
  auto mapping = std::dynamic_pointer_cast<MappingObject>(LookupKernelObject(object));
  return mapping ? SecurityText(mapping->security) : std::u16string();
}

}  // namespace ztp_platform

using namespace ztp_platform;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE || name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (size == 0 || (protect != PAGE_READONLY && protect != PAGE_READWRITE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ObjectSecurity security;
  if (!CaptureSecurity(attributes, &security)) return nullptr;
  int fd = ::memfd_create(kMemfdName, MFD_CLOEXEC);
  if (fd < 0) {
    FailFromErrno();
    return nullptr;
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    FailFromErrno();
    ::close(fd);
    return nullptr;
  }
  if (protect == PAGE_READONLY) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int readOnly = ::open(path, O_RDONLY | O_CLOEXEC);
    ::close(fd);
    if (readOnly < 0) {
      FailFromErrno();
      return nullptr;
    }
    fd = readOnly;
  }
  auto mapping = std::make_shared<MappingObject>(fd, protect == PAGE_READWRITE);
  mapping->security = std::move(security);
  return InsertHandle(std::move(mapping));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto object = LookupHandle<MappingObject>(mapping);
  if (!object) return nullptr;
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kAllocationGranularity) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  struct stat st;
  if (::fstat(object->fd(), &st) != 0) {
    FailFromErrno();
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (bytes == 0) bytes = offset < size ? static_cast<SIZE_T>(size - offset) : 0;
  if ((write && !object->writable()) || bytes == 0 || offset > size || bytes > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* view = ::mmap(nullptr, bytes, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, object->fd(),
                      static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    FailFromErrno();
    return nullptr;
  }
  Views& views = AllViews();
  std::lock_guard<std::mutex> lock(views.mutex);
  views.lengths[reinterpret_cast<uintptr_t>(view)] = bytes;
  return view;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  Views& views = AllViews();
  size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(views.mutex);
    auto it = views.lengths.find(reinterpret_cast<uintptr_t>(address));
    if (it == views.lengths.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    views.lengths.erase(it);
  }
  ::munmap(const_cast<void*>(address), length);
  return TRUE;
}
