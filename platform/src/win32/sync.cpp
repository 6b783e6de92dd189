// Threads, events and waits.
//
// Every waitable object keeps its state under one process-wide mutex, and
// every change of state wakes all waiters; a waiter re-checks its objects.
// That keeps WaitForMultipleObjects (any or all) simple and exact.
//
// Named events are visible across processes of the same user: each name is
// a file in the user's private event folder (user_folders.h) that every
// process holding the event keeps a shared lock on. Opening by name succeeds
// while some process holds the lock; a file left by a process that ended is
// recognised (nobody holds it) and removed, under an exclusive lock. A new
// event's file is made under a name of its own, locked, and only then linked
// under the event's name, so it is never seen unlocked and exactly one of
// several processes creating one event is told it created it. The name is
// encoded into the file name (letters, digits, '_' and '-' kept, everything
// else as %XXXX), so no name can reach outside the folder. Across processes
// only the event's existence is shared; its signalled state is per process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/errno_map.h"
#include "win32/handles.h"
#include "win32/user_folders.h"
#include "win32/waitable.h"
#include "windows.h"
#include "ztp_platform_paths.h"

namespace ztp_platform {

std::mutex& WaitMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::condition_variable& WaitChanged() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

namespace {

// ---------------------------------------------------------------- named event files

class NamedEventFile {
 public:
  explicit NamedEventFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~NamedEventFile() {
    ::close(fd_);  // drops this process's shared lock
    // Remove the file when no other process holds the event any more.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat a, b;
      if (::fstat(fd, &a) == 0 && ::lstat(path_.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
          a.st_dev == b.st_dev) {
        ::unlink(path_.c_str());
      }
    }
    ::close(fd);
  }

 private:
  int fd_;
  std::string path_;
};

// The file name of an event name; empty when the name is too long.
std::string EncodeName(const std::u16string& name) {
  std::string out = "e_";
  for (char16_t c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%%%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out.size() > 240 ? std::string() : out;
}

bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && a.st_nlink > 0 && ::lstat(path.c_str(), &b) == 0 &&
         a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Makes a new event file, locked, under a private name, and links it under
// path; -1 when path exists already (or with errno on failure).
int CreateEventFile(const std::string& dir, const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = dir + "/t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const bool linked = ::flock(fd, LOCK_SH) == 0 && ::link(temp.c_str(), path.c_str()) == 0;
  const int error = errno;
  ::unlink(temp.c_str());
  if (!linked) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Opens (create true: or creates) the file of a named event and takes the
// shared lock. existed says whether another process held it already.
std::shared_ptr<NamedEventFile> OpenEventFile(const std::u16string& name, bool create, bool* existed) {
  std::string dir = EventFolder();
  if (dir.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string file = EncodeName(name);
  if (file.empty()) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const std::string path = dir + "/" + file;
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      fd = CreateEventFile(dir, path);
      if (fd >= 0) {
        if (existed) *existed = false;
        return std::make_shared<NamedEventFile>(fd, path);
      }
      if (errno == EEXIST) continue;  // another process linked its file first
    }
    if (fd < 0) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: left behind by a process that ended. Removed while
      // locked, so no other process takes it for live meanwhile.
      if (SameFile(fd, path)) ::unlink(path.c_str());
      ::close(fd);
      if (create) continue;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (::flock(fd, LOCK_SH) == 0 && SameFile(fd, path)) {
      if (existed) *existed = true;
      return std::make_shared<NamedEventFile>(fd, path);
    }
    ::close(fd);  // removed while we took it; try again
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

// ---------------------------------------------------------------- events

class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool state) : manual_(manual), signalled_(state) {}
  bool Signalled() const override { return signalled_; }
  void Acquire() override {
    if (!manual_) signalled_ = false;
  }
  void Set(bool state) { signalled_ = state; }

  std::u16string name;
  std::shared_ptr<NamedEventFile> file;

 private:
  bool manual_;
  bool signalled_;
};

std::mutex& NameMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// This process's named events, by their folder (the machine's) and name.
std::map<std::u16string, std::weak_ptr<EventObject>>& Names() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<EventObject>>;
  return *names;
}

std::u16string ScopedName(const std::u16string& name) { return Utf8ToWide(EventFolder()) + u'\n' + name; }

bool ValidName(LPCWSTR name, std::u16string* out) {
  size_t n = WideLength(name);
  if (n > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  out->assign(name, n);
  return true;
}

// ---------------------------------------------------------------- threads

class ThreadObject : public Waitable {
 public:
  bool Signalled() const override { return done; }
  bool done = false;
  bool started = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD tid = 0;
  DWORD suspendCount = 0;
};

std::chrono::steady_clock::time_point Deadline(DWORD milliseconds) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// ---------------------------------------------------------------- asynchronous procedure calls

struct QueuedApc {
  PAPCFUNC function;
  ULONG_PTR data;
};

// Under WaitMutex(): each thread's queued calls.
std::map<DWORD, std::deque<QueuedApc>>& ApcQueues() {
  static auto* queues = new std::map<DWORD, std::deque<QueuedApc>>;
  return *queues;
}

// A thread's calls that never ran go with the thread.
struct ThreadApcs {
  DWORD tid = GetCurrentThreadId();
  ~ThreadApcs() {
    std::lock_guard<std::mutex> lock(WaitMutex());
    ApcQueues().erase(tid);
  }
};

// Runs the calling thread's queued calls, without the lock; true when it
// ran any.
bool RunQueuedApcs(DWORD self, std::unique_lock<std::mutex>& lock) {
  thread_local ThreadApcs registered;
  (void)registered;
  auto it = ApcQueues().find(self);
  if (it == ApcQueues().end() || it->second.empty()) return false;
  while (!it->second.empty()) {
    const QueuedApc apc = it->second.front();
    it->second.pop_front();
    lock.unlock();
    apc.function(apc.data);
    lock.lock();
    it = ApcQueues().find(self);
    if (it == ApcQueues().end()) break;
  }
  return true;
}

}  // namespace
}  // namespace ztp_platform

using namespace ztp_platform;

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  try {
    std::thread([thread, start, parameter] {
      {
        std::unique_lock<std::mutex> lock(WaitMutex());
        thread->tid = GetCurrentThreadId();
        thread->started = true;
        WaitChanged().notify_all();
        WaitChanged().wait(lock, [&] { return thread->suspendCount == 0; });
      }
      DWORD code = start(parameter);
      std::lock_guard<std::mutex> lock(WaitMutex());
      ApcQueues().erase(thread->tid);
      thread->exitCode = code;
      thread->done = true;
      WaitChanged().notify_all();
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(WaitMutex());
    WaitChanged().wait(lock, [&] { return thread->started; });
  }
  if (threadId) *threadId = thread->tid;
  return InsertHandle(thread);
}

DWORD ResumeThread(HANDLE handle) {
  auto thread = LookupHandle<ThreadObject>(handle);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> lock(WaitMutex());
  DWORD previous = thread->suspendCount;
  if (previous > 0 && --thread->suspendCount == 0) WaitChanged().notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = LookupHandle<ThreadObject>(handle);
  if (!thread || !exitCode) {
    if (thread) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WaitMutex());
  *exitCode = thread->exitCode;
  return TRUE;
}

DWORD GetThreadId(HANDLE handle) {
  auto thread = LookupHandle<ThreadObject>(handle);
  return thread ? thread->tid : 0;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  std::u16string key;
  if (!ValidName(name, &key)) return nullptr;
  if (key.empty()) {
    HANDLE h = InsertHandle(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  std::lock_guard<std::mutex> lock(NameMutex());
  const std::u16string scoped = ScopedName(key);
  if (auto existing = Names()[scoped].lock()) {
    HANDLE h = InsertHandle(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  bool existed = false;
  auto file = OpenEventFile(key, true, &existed);
  if (!file) return nullptr;
  auto event = std::make_shared<EventObject>(manualReset != 0, initialState != 0);
  event->name = key;
  event->file = std::move(file);
  Names()[scoped] = event;
  HANDLE h = InsertHandle(event);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  std::u16string wide = name ? Utf8ToWide(name) : std::u16string();
  return CreateEventW(attributes, manualReset, initialState, name ? wide.c_str() : nullptr);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  std::u16string key;
  if (!ValidName(name, &key)) return nullptr;
  if (key.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(NameMutex());
  const std::u16string scoped = ScopedName(key);
  if (auto existing = Names()[scoped].lock()) {
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(existing);
  }
  auto file = OpenEventFile(key, false, nullptr);
  if (!file) return nullptr;
  // Another process created it; this process's view starts unsignalled.
  auto event = std::make_shared<EventObject>(true, false);
  event->name = key;
  event->file = std::move(file);
  Names()[scoped] = event;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(event);
}

HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name) {
  std::u16string wide = name ? Utf8ToWide(name) : std::u16string();
  return OpenEventW(desiredAccess, inheritHandle, name ? wide.c_str() : nullptr);
}

BOOL SetEvent(HANDLE handle) {
  auto event = LookupHandle<EventObject>(handle);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitMutex());
  event->Set(true);
  WaitChanged().notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = LookupHandle<EventObject>(handle);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitMutex());
  event->Set(false);
  return TRUE;
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count && !handles) || (count == 0 && !alertable)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandle<Waitable>(handles[i]);
    if (!object) return WAIT_FAILED;
    objects.push_back(std::move(object));
  }
  const DWORD self = GetCurrentThreadId();
  const auto deadline = Deadline(milliseconds == INFINITE ? 0 : milliseconds);
  std::unique_lock<std::mutex> lock(WaitMutex());
  auto satisfied = [&](DWORD* result) {
    if (alertable && RunQueuedApcs(self, lock)) {
      *result = WAIT_IO_COMPLETION;
      return true;
    }
    if (count == 0) return false;
    if (waitAll) {
      bool all = true;
      for (auto& object : objects) all = all && object->Signalled();
      if (!all) return false;
      for (auto& object : objects) object->Acquire();
      *result = WAIT_OBJECT_0;
      return true;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->Signalled()) {
        objects[i]->Acquire();
        *result = WAIT_OBJECT_0 + i;
        return true;
      }
    }
    return false;
  };
  for (;;) {
    DWORD result = WAIT_FAILED;
    if (satisfied(&result)) return result;
    if (milliseconds == INFINITE) {
      WaitChanged().wait(lock);
    } else if (WaitChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the state may have changed as the time ran out.
      return satisfied(&result) ? result : WAIT_TIMEOUT;
    }
  }
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    Sleep(milliseconds);
    return 0;
  }
  const DWORD result = WaitForMultipleObjectsEx(0, nullptr, FALSE, milliseconds, TRUE);
  return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data) {
  if (!function) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::shared_ptr<ThreadObject> object;
  if (thread != GetCurrentThread() && !(object = LookupHandle<ThreadObject>(thread))) return 0;
  std::lock_guard<std::mutex> lock(WaitMutex());
  if (object && object->done) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  const DWORD tid = object ? object->tid : GetCurrentThreadId();
  ApcQueues()[tid].push_back({function, data});
  WaitChanged().notify_all();
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
