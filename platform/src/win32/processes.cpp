// Processes: handles over pidfds, waiting for their end, starting children
// (as another user too), and the handles children inherit.
//
// One watcher thread (started with the first process handle) waits on every
// pidfd with epoll and marks a process ended; it reaps the children this
// platform started and keeps their exit codes. A child is started with
// fork and execve: between the two the child only duplicates descriptors,
// closes the rest, changes its identity and directory, and reports a failure
// through a pipe, so CreateProcessW answers whether the program started.
//
// Exit codes are 32 bits on Windows and 8 bits here: a child that ends with
// ExitProcess writes its whole code into a pipe its parent gave it, and the
// parent reads it from there; any other child's code is its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// This C library's header lacks the C++ linkage brackets.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "psapi.h"
#include "win32/command_line.h"
#include "win32/errno_map.h"
#include "win32/sessions.h"
#include "win32/waitable.h"
#include "windows.h"
#include "ztp_platform_paths.h"

// Lives in memory the caller provides. The one-element array is the start of as many entries as
// InitializeProcThreadAttributeList sized the block for, and count stays at or below capacity.
struct _PROC_THREAD_ATTRIBUTE_LIST {
  struct Entry {
    DWORD_PTR attribute;
    // Borrowed from the caller, not copied: the handle array must stay valid until the process has
    // been created.
    PVOID value;
    SIZE_T size;
  };
  DWORD capacity;
  DWORD count;
  Entry entries[1];
};

namespace ztp_platform {
namespace {

// The variable through which a child's platform layer learns the handles it
// inherited: "0x<handle>=<descriptor>" pairs separated by commas.
constexpr const char* kInheritedHandlesVariable = "ZTP_INHERITED_HANDLES";
// The descriptor a child writes its whole exit code to.
constexpr const char* kExitCodeVariable = "ZTP_EXIT_CODE_FD";
// The command line exactly as the parent gave it, in UTF-8 (GetCommandLineW).
constexpr const char* kCommandLineVariable = "ZTP_COMMAND_LINE";
// Descriptors prepared for a child are moved at least this high first, so
// that none is overwritten while the child puts them in place.
constexpr int kStagingDescriptor = 100;
// Also bounds the descriptor numbers in the child: handles take 3 to 66, the exit-code pipe at
// most 67 and the report pipe at most 68, all below kStagingDescriptor.
constexpr size_t kMaxInheritedHandles = 64;

// Pseudo handles with fixed values. They stand for no entry made by InsertHandle, so functions
// that accept them compare the value before any lookup.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// One process as its handles see it. The watcher thread or a waiting thread ends it through
// MarkEnded, which sets the exit code and done together under WaitMutex.
class ProcessObject : public Waitable {
 public:
  ~ProcessObject() override;
  bool Signalled() const override { return done; }

  ModelProcess record;
  // Stays -1 when pidfd_open fails. The watcher then does not know the process, and StartProcess
  // and TerminateProcess take other ways.
  int pidfd = -1;
  // True for processes StartProcess forked, the ones waitpid can reap.
  bool child = false;
  int exitCodePipe = -1;  // a child's: where it writes its whole exit code
  // Under WaitMutex().
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
  // Set by TerminateProcess before it sends the signal, so that the caller's code is reported
  // rather than one made from SIGKILL.
  bool terminated = false;
  UINT terminateCode = 0;
};

// Records the end of a process and wakes the waiters. The child is reaped before WaitMutex is
// taken, because waitpid can block and other waits need that mutex.
void MarkEnded(ProcessObject& process) {
  int status = 0;
  bool reaped = false;
  if (process.child) {
    pid_t done;
    while ((done = ::waitpid(static_cast<pid_t>(process.record.pid), &status, 0)) < 0 && errno == EINTR) {
    }
    reaped = done > 0;
  }
  std::lock_guard<std::mutex> lock(WaitMutex());
  DWORD code = 0;  // what another process's exit code was is not known
  if (process.terminated) {
    code = process.terminateCode;
  } else if (reaped && WIFEXITED(status)) {
    code = static_cast<DWORD>(WEXITSTATUS(status));
    // The pipe's value counts only if its low byte agrees with the exit status. After
    // ExitProcess(300) the status is 44 and the pipe holds 300; 300 & 0xFF is 44, so the code is
    // 300. The pipe is non-blocking, so a child that wrote nothing does not hold up the read.
    DWORD whole = 0;
    if (process.exitCodePipe >= 0 && ::read(process.exitCodePipe, &whole, sizeof whole) == sizeof whole &&
        (whole & 0xFF) == code) {
      code = whole;
    }
  } else if (reaped && WIFSIGNALED(status)) {
    // A child killed by signal 9 gets the code 137.
    code = 128 + static_cast<DWORD>(WTERMSIG(status));
  }
  process.exitCode = code;
  // Set with the code under one lock, so whoever sees the process done also sees its final exit
  // code.
  process.done = true;
  WaitChanged().notify_all();
}

// Connects pidfds to process objects. Watch adds a descriptor to epoll and to the map, the
// detached thread passes events to Finish, and Forget takes out objects that are destroyed
// earlier. The mutex guards the map and the start of epoll.
class ProcessWatcher {
 public:
  static ProcessWatcher& Get() {
    static auto* watcher = new ProcessWatcher;  // outlives static destructors
    return *watcher;
  }

  // The mutex is held until the entry is stored: a process may end as soon as epoll knows it, and
  // Finish then waits here instead of finding no entry.
  void Watch(const std::shared_ptr<ProcessObject>& process) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (epoll_ < 0) {
      epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
      if (epoll_ < 0) return;
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        ::close(epoll_);
        // Back to -1, so that the next process handle tries to start the watcher again.
        epoll_ = -1;
        return;
      }
    }
    epoll_event event{};
    // A pidfd becomes readable when its process ends.
    event.events = EPOLLIN;
    event.data.fd = process->pidfd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, process->pidfd, &event) != 0) return;
    // A child is kept until it ends, so that it is reaped whatever happens
    // to its handles.
    entries_[process->pidfd] = Entry{process, process->child ? process : nullptr};
  }

  // The destructor calls this before it closes the pidfd, so the number cannot be reused while an
  // entry still stands under it.
  void Forget(int pidfd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
    entries_.erase(pidfd);
  }

 private:
  // The weak reference lets an opened process go with its last handle. The strong one is set for
  // children only and holds them until Finish.
  struct Entry {
    std::weak_ptr<ProcessObject> process;
    std::shared_ptr<ProcessObject> keep;
  };

  void Run() {
    for (;;) {
      epoll_event events[16];
      const int n = ::epoll_wait(epoll_, events, 16, -1);
      // An interrupted wait returns -1, runs no iteration of the loop below and waits again; any
      // other error ends the thread.
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) Finish(events[i].data.fd);
    }
  }

  void Finish(int pidfd) {
    // Declared outside the locked block so that they are released after it. Destroying the object
    // calls Forget, which takes the same mutex and would deadlock inside.
    std::shared_ptr<ProcessObject> process, keep;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(pidfd);
      // The object was forgotten after epoll had already returned its event.
      if (it == entries_.end()) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
        return;
      }
      // The descriptor may have been reused for another process since the
      // event came: only a readable pidfd says its process ended.
      pollfd check{pidfd, POLLIN, 0};
      if (::poll(&check, 1, 0) != 1) return;
      // Null when the last reference is already gone; its destructor then does the cleanup.
      process = it->second.process.lock();
      keep = std::move(it->second.keep);
      entries_.erase(it);
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
    }
    // Outside the lock: the last reference may go here.
    if (process) MarkEnded(*process);
  }

  std::mutex mutex_;
  int epoll_ = -1;
  std::unordered_map<int, Entry> entries_;
};

ProcessObject::~ProcessObject() {
  if (exitCodePipe >= 0) ::close(exitCodePipe);
  if (pidfd < 0) return;
  ProcessWatcher::Get().Forget(pidfd);
  ::close(pidfd);
}

// The object takes over exitCodePipe and closes it when destroyed. A failed pidfd_open still gives
// an object, one that is not watched.
std::shared_ptr<ProcessObject> NewProcessObject(const ModelProcess& record, bool child, int exitCodePipe = -1) {
  auto process = std::make_shared<ProcessObject>();
  process->record = record;
  process->child = child;
  process->exitCodePipe = exitCodePipe;
  process->pidfd = ::pidfd_open(static_cast<pid_t>(record.pid), 0);
  if (process->pidfd >= 0) {
    ::fcntl(process->pidfd, F_SETFD, FD_CLOEXEC);
    // Comes last, because the watcher may call MarkEnded at once and that reads the fields set
    // above.
    ProcessWatcher::Get().Watch(process);
  }
  return process;
}

// This process, also when a model leaves it out.
ModelProcess SelfRecord() {
  ModelProcess self;
  // The model's record is preferred; the fields below are filled from the system only when it has
  // none.
  if (LookupProcess(GetCurrentProcessId(), &self)) return self;
  self.pid = GetCurrentProcessId();
  self.parentPid = static_cast<DWORD>(::getppid());
  self.uid = ::getuid();
  self.gid = ::getgid();
  self.session = CurrentSessionId();
  char path[4096];
  // readlink does not terminate the text, so the length it returns is what counts.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) self.imagePath = Utf8ToWide(std::string_view(path, static_cast<size_t>(n)));
  return self;
}

// ---------------------------------------------------------------- starting children

bool IsExecutable(const std::string& path) {
  // Directories can carry the execute permission too, hence the check for a regular file.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// The program a command line names: a path, or a name looked up on PATH
// (a name ending in ".exe" also without it).
std::string ResolveProgram(const std::u16string& name) {
  // A name with a separator is not searched for. Otherwise "tool.exe" is tried in each folder as
  // "tool.exe" and then as "tool" before the next folder's turn.
  if (name.find_first_of(u"\\/") != std::u16string::npos) return MachinePathW(name.c_str());
  const std::string file = WideToUtf8(name.data(), name.size());
  if (file.empty()) return {};
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    // Without another colon, find gives npos and the minimum turns it into the end of the text.
    // The next start then lies past the end, which stops the loop.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (IsExecutable(dir + "/" + file)) return dir + "/" + file;
    if (EndsWithExe(file) && IsExecutable(dir + "/" + file.substr(0, file.size() - 4))) {
      return dir + "/" + file.substr(0, file.size() - 4);
    }
  }
  return {};
}

// "name=value" strings of an environment block, or of this process.
std::vector<std::string> EnvironmentStrings(LPVOID block, bool unicode) {
  // A block is a run of terminated strings closed by an empty one: "A=1", "B=2", "" gives two
  // entries. Without a block the child gets this process's environment.
  std::vector<std::string> strings;
  if (!block) {
    for (char** p = environ; p && *p; ++p) strings.emplace_back(*p);
    return strings;
  }
  if (unicode) {
    for (const WCHAR* p = static_cast<const WCHAR*>(block); *p;) {
      const size_t n = WideLength(p);
      strings.push_back(WideToUtf8(p, n));
      p += n + 1;
    }
    return strings;
  }
  for (const char* p = static_cast<const char*>(block); *p;) {
    const size_t n = std::strlen(p);
    // The first call measures and the second converts. ANSI text goes through UTF-16, as
    // WideToUtf8 is what produces the UTF-8.
    const int units = MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(n), nullptr, 0);
    std::u16string wide(static_cast<size_t>(units > 0 ? units : 0), u'\0');
    if (units > 0) MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(n), wide.data(), units);
    strings.push_back(WideToUtf8(wide.data(), wide.size()));
    p += n + 1;
  }
  return strings;
}

// Descriptors the parent made for one child; closed when the creation ends.
struct StagedDescriptors {
  // The destructor closes these on every way out of StartProcess, including the early returns.
  std::vector<int> fds;
  ~StagedDescriptors() {
    for (int fd : fds) ::close(fd);
  }
  // A copy of fd at kStagingDescriptor or above; -1 on failure.
  int Stage(int fd) {
    // Close-on-exec keeps the copies from other programs this process starts meanwhile. The dup2
    // in the child makes descriptors without that flag, so the ones put in place survive execve.
    const int staged = ::fcntl(fd, F_DUPFD_CLOEXEC, kStagingDescriptor);
    if (staged >= 0) fds.push_back(staged);
    return staged;
  }
};

// The descriptor of a handle that can go to a child; -1 (with the last
// error) for one that cannot.
int DescriptorOf(HANDLE handle) {
  // The result still belongs to the object behind the handle: callers duplicate it and must not
  // close it.
  auto object = LookupKernelObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  const int fd = object->Descriptor();
  if (fd < 0) SetLastError(ERROR_NOT_SUPPORTED);
  return fd;
}

// Whom the child runs as. StartProcess gets null for the caller's own identity; the session is
// only recorded, not applied to the process.
struct Identity {
  uid_t uid;
  gid_t gid;
  DWORD session;
};

// Starts a child and reports whether its program really began. All strings, descriptors and group
// lists are prepared before the fork, since the child may not allocate memory. Afterwards the
// parent reads a report pipe: end of file means execve succeeded, data is the errno of the step
// that failed.
BOOL StartProcess(const Identity* identity, LPCWSTR applicationName, LPWSTR commandLine,
                  BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                  LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                  LPPROCESS_INFORMATION processInformation) {
  if (!processInformation || !startupInfo || startupInfo->cb < sizeof(STARTUPINFOW) ||
      (!applicationName && !commandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without a command line the application name serves as one. The child's argv comes from this
  // line even when applicationName names another program.
  const LPCWSTR line = commandLine ? commandLine : applicationName;
  const std::vector<std::u16string> arguments = SplitCommandLine(std::u16string_view(line, WideLength(line)));
  const std::string program =
      applicationName ? MachinePathW(applicationName) : ResolveProgram(arguments.front());
  if (program.empty() || !IsExecutable(program)) {
    // A file that exists but cannot be run gives ERROR_ACCESS_DENIED; one that is missing, or a
    // name that was not resolved, gives ERROR_FILE_NOT_FOUND.
    SetLastError(program.empty() || ::access(program.c_str(), F_OK) != 0 ? ERROR_FILE_NOT_FOUND
                                                                           : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<std::string> argv;
  for (const std::u16string& argument : arguments) argv.push_back(WideToUtf8(argument.data(), argument.size()));
  std::vector<std::string> env = EnvironmentStrings(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
  const std::string directory = currentDirectory ? MachinePathW(currentDirectory) : std::string();

  // The handles the child gets: its standard handles and the handle list.
  StagedDescriptors staged;
  // A value of -1 leaves the child the parent's own descriptor at that place.
  int stdio[3] = {-1, -1, -1};
  if (startupInfo->dwFlags & STARTF_USESTDHANDLES) {
    const HANDLE handles[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int i = 0; i < 3; ++i) {
      int fd = -1;
      // A missing standard handle becomes /dev/null, so that the number is not left for an
      // unrelated file.
      if (!handles[i] || handles[i] == INVALID_HANDLE_VALUE) {
        fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd >= 0) staged.fds.push_back(fd);
      } else {
        fd = DescriptorOf(handles[i]);
        if (fd < 0) return FALSE;
      }
      if (fd < 0 || (stdio[i] = staged.Stage(fd)) < 0) return FailFromErrno();
    }
  }
  std::vector<int> inherited;
  std::string inheritedList;
  // The size is checked as well as the flag, because the cast below reads a field past the end of
  // a plain STARTUPINFOW.
  const bool extended = (creationFlags & EXTENDED_STARTUPINFO_PRESENT) && startupInfo->cb >= sizeof(STARTUPINFOEXW);
  const LPPROC_THREAD_ATTRIBUTE_LIST attributes =
      extended ? reinterpret_cast<LPSTARTUPINFOEXW>(startupInfo)->lpAttributeList : nullptr;
  for (DWORD a = 0; attributes && a < attributes->count; ++a) {
    const auto& entry = attributes->entries[a];
    if (entry.attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST) continue;
    if (!inheritHandles) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const HANDLE* handles = static_cast<const HANDLE*>(entry.value);
    const size_t count = entry.size / sizeof(HANDLE);
    if (inherited.size() + count > kMaxInheritedHandles) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    for (size_t i = 0; i < count; ++i) {
      const int fd = DescriptorOf(handles[i]);
      if (fd < 0) return FALSE;
      const int copy = staged.Stage(fd);
      if (copy < 0) return FailFromErrno();
      char pair[64];
      // Handles 0x44 and 0x48 give "0x44=3,0x48=4". The number is taken before the push_back, so
      // it equals 3 plus the index used by the child's dup2 loop.
      std::snprintf(pair, sizeof pair, "%s0x%lx=%zu", inheritedList.empty() ? "" : ",",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handles[i])), 3 + inherited.size());
      inheritedList += pair;
      inherited.push_back(copy);
    }
  }
  // The exit-code pipe goes right after the inherited handles.
  int exitCode[2];
  // Non-blocking for both sides, as duplicates share the flag: neither the child's ExitProcess nor
  // the parent's MarkEnded can hang on this pipe.
  if (::pipe2(exitCode, O_CLOEXEC | O_NONBLOCK) != 0) return FailFromErrno();
  const int exitCodeWrite = staged.Stage(exitCode[1]);
  ::close(exitCode[1]);
  if (exitCodeWrite < 0) {
    ::close(exitCode[0]);
    return FailFromErrno();
  }
  // With two inherited handles on 3 and 4 this is 5, and the report pipe goes to 6.
  const int exitCodeTarget = 3 + static_cast<int>(inherited.size());
  // Removes values left over from this process or from the caller's block, so that the child sees
  // only those appended below.
  for (auto it = env.begin(); it != env.end();) {
    const bool ours = it->starts_with(std::string(kInheritedHandlesVariable) + "=") ||
                      it->starts_with(std::string(kExitCodeVariable) + "=") ||
                      it->starts_with(std::string(kCommandLineVariable) + "=");
    it = ours ? env.erase(it) : it + 1;
  }
  env.push_back(std::string(kCommandLineVariable) + "=" + WideToUtf8(line, WideLength(line)));
  if (!inheritedList.empty()) env.push_back(std::string(kInheritedHandlesVariable) + "=" + inheritedList);
  env.push_back(std::string(kExitCodeVariable) + "=" + std::to_string(exitCodeTarget));

  // Another user: only root can become one.
  const bool switchUser = identity && identity->uid != ::geteuid();
  std::vector<gid_t> groups;
  if (switchUser) {
    Account account;
    if (::geteuid() != 0) {
      SetLastError(ERROR_PRIVILEGE_NOT_HELD);
      return FALSE;
    }
    if (!LookupAccount(identity->uid, &account)) {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
    // If 64 entries are too few, getgrouplist fails and stores the number needed, and the second
    // call uses it. The lookup is done here because it is not allowed between fork and execve.
    int count = 64;
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(account.name.c_str(), identity->gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<size_t>(count));
      ::getgrouplist(account.name.c_str(), identity->gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(count));
  }

  // These point into the strings of argv and env, which must not change from here until the fork.
  std::vector<char*> argvPointers, envPointers;
  for (std::string& s : argv) argvPointers.push_back(s.data());
  argvPointers.push_back(nullptr);
  for (std::string& s : env) envPointers.push_back(s.data());
  envPointers.push_back(nullptr);

  // Both ends close on execve, and that is how success shows: the write end vanishes without data.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return FailFromErrno();
  const int reportWrite = staged.Stage(report[1]);
  ::close(report[1]);
  if (reportWrite < 0) {
    ::close(report[0]);
    return FailFromErrno();
  }
  const int firstFree = exitCodeTarget + 1;

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: async-signal-safe calls only, until execve.
    sigset_t none;
    // The signal mask survives execve, so a mask of the calling thread would otherwise stay on the
    // new program.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Holds the errno of the first step that failed; the later steps are then skipped.
    int error = 0;
    for (int i = 0; i < 3 && !error; ++i) {
      if (stdio[i] >= 0 && ::dup2(stdio[i], i) < 0) error = errno;
    }
    // Sources are numbered 100 or higher and targets at most 68, so no dup2 overwrites a source
    // still to be used.
    for (size_t i = 0; i < inherited.size() && !error; ++i) {
      if (::dup2(inherited[i], 3 + static_cast<int>(i)) < 0) error = errno;
    }
    if (!error && ::dup2(exitCodeWrite, exitCodeTarget) < 0) error = errno;
    // Moved next to the other descriptors so that the range above it can be closed in one call.
    // After an error the staged copy reports directly.
    const int reportFd = error ? reportWrite : ::dup3(reportWrite, firstFree, O_CLOEXEC);
    if (reportFd < 0) ::_exit(127);
    // Closes everything above the report pipe, the staged copies included, so that the child keeps
    // only what was meant for it.
    if (!error) ::syscall(SYS_close_range, firstFree + 1, ~0U, 0);
    // Groups first, then the group id, the user id last: once the user id is changed, the process
    // may no longer change the others. It comes before chdir, so the directory is checked against
    // the new user's rights.
    if (!error && switchUser &&
        (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
         ::syscall(SYS_setresgid, identity->gid, identity->gid, identity->gid) != 0 ||
         ::syscall(SYS_setresuid, identity->uid, identity->uid, identity->uid) != 0)) {
      error = errno;
    }
    if (!error && !directory.empty() && ::chdir(directory.c_str()) != 0) error = errno;
    if (!error) {
      ::execve(program.c_str(), argvPointers.data(), envPointers.data());
      // Reached only if execve failed, as it does not return on success.
      error = errno;
    }
    ssize_t ignored = ::write(reportFd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  // The parent must drop its write end before reading, or it would never see end of file. Taking
  // it off the list keeps the destructor from closing the number a second time.
  staged.fds.erase(std::remove(staged.fds.begin(), staged.fds.end(), reportWrite), staged.fds.end());
  ::close(reportWrite);
  if (pid < 0) {
    ::close(report[0]);
    ::close(exitCode[0]);
    return FailFromErrno();
  }
  int childError = 0;
  ssize_t got;
  // Blocks until the child has either run execve or written its error.
  while ((got = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The program did not start. The child is reaped here, since no process object exists that would
  // do it.
  if (got > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(exitCode[0]);
    SetLastError(Win32ErrorFromErrno(childError));
    return FALSE;
  }

  ModelProcess record;
  record.pid = static_cast<DWORD>(pid);
  record.parentPid = GetCurrentProcessId();
  record.uid = identity ? identity->uid : ::getuid();
  record.gid = identity ? identity->gid : ::getgid();
  record.session = identity ? identity->session : CurrentSessionId();
  record.imagePath = Utf8ToWide(program);
  auto process = NewProcessObject(record, true, exitCode[0]);
  if (process->pidfd < 0) {
    // Without a pidfd the watcher cannot see it end: a thread of its own
    // waits for it.
    try {
      // The thread's copy of the pointer keeps the object alive until the child has been reaped.
      std::thread([process] { MarkEnded(*process); }).detach();
    } catch (const std::system_error&) {
      ::kill(pid, SIGKILL);
      MarkEnded(*process);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  // Both handles lead to the same process object, so waiting on hThread also waits for the
  // process. The thread id is the pid, which on Linux is the id of the main thread.
  processInformation->hProcess = InsertHandle(process);
  processInformation->hThread = InsertHandle(process);
  processInformation->dwProcessId = record.pid;
  processInformation->dwThreadId = record.pid;
  return TRUE;
}

// Created on first use, so it is ready when the constructor function below fills it before main.
std::vector<HANDLE>& Inherited() {
  static auto* handles = new std::vector<HANDLE>;
  return *handles;
}

// A child's platform layer takes the handles its parent listed for it.
__attribute__((constructor)) void AdoptInheritedHandles() {
  const char* list = std::getenv(kInheritedHandlesVariable);
  if (!list) return;
  for (const char* p = list; *p;) {
    char* end = nullptr;
    const unsigned long long handle = std::strtoull(p, &end, 16);
    // A malformed pair ends the reading; the handles adopted before it are kept.
    if (!end || *end != '=') break;
    const long fd = std::strtol(end + 1, &end, 10);
    // Accepts just the numbers a parent can assign, 3 to 66, so the standard descriptors are not
    // taken over.
    if (fd >= 3 && fd < 3 + static_cast<long>(kMaxInheritedHandles)) {
      const HANDLE value = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
      // The handle keeps the value it had in the parent, so a number passed on, for instance in
      // the command line, works in the child too.
      if (auto object = AdoptFileDescriptor(static_cast<int>(fd)); object && InsertHandleAt(value, std::move(object))) {
        Inherited().push_back(value);
      }
    }
    if (!end || *end != ',') break;
    p = end + 1;
  }
  ::unsetenv(kInheritedHandlesVariable);
}

// Where ExitProcess writes the whole exit code; -1 without a parent of this
// platform.
int g_exitCodeDescriptor = -1;

__attribute__((constructor)) void TakeExitCodeDescriptor() {
  const char* value = std::getenv(kExitCodeVariable);
  if (!value) return;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  // Setting the flag also tests that the descriptor is open, and it keeps the pipe from programs
  // this process starts later.
  if (end && !*end && fd >= 3 && ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) == 0) {
    g_exitCodeDescriptor = static_cast<int>(fd);
  }
  ::unsetenv(kExitCodeVariable);
}

// A command line quoted from the arguments, for a process whose parent
// passed none.
std::u16string QuotedArguments() {
  // Joins the arguments with spaces. Those that are empty or contain a space, tab or quote are put
  // in quotes, so that an empty argument still shows as a pair of quotes.
  std::u16string line;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(in, argument, '\0')) {
    if (!line.empty()) line += u' ';
    const std::u16string wide = Utf8ToWide(argument);
    if (!wide.empty() && wide.find_first_of(u" \t\"") == std::u16string::npos) {
      line += wide;
      continue;
    }
    line += u'"';
    size_t backslashes = 0;
    for (char16_t c : wide) {
      if (c == u'\\') {
        ++backslashes;
      } else {
        // The backslashes before this character are already written, so a quote adds as many again
        // plus one: one backslash and a quote become three backslashes and a quote. Before other
        // characters they stay single.
        line.append(c == u'"' ? backslashes + 1 : 0, u'\\');
        backslashes = 0;
      }
      line += c;
    }
    line.append(backslashes, u'\\');
    line += u'"';
  }
  return line;
}

// Holds the one buffer that GetCommandLineW hands out. It is not freed, so the pointer stays valid
// up to the end of the process.
std::u16string& CommandLine() {
  static auto* line = new std::u16string;
  return *line;
}

__attribute__((constructor)) void TakeCommandLine() {
  const char* value = std::getenv(kCommandLineVariable);
  CommandLine() = value ? Utf8ToWide(value) : QuotedArguments();
  ::unsetenv(kCommandLineVariable);
}

}  // namespace

std::vector<HANDLE> InheritedHandles() { return Inherited(); }

// Copies the record made when the process object was created; for the pseudo handle the record is
// built anew.
bool ProcessOfHandle(HANDLE process, ModelProcess* out) {
  if (process == kCurrentProcess) {
    *out = SelfRecord();
    return true;
  }
  auto object = LookupHandle<ProcessObject>(process);
  if (!object) return false;
  *out = object->record;
  return true;
}

}  // namespace ztp_platform

using namespace ztp_platform;

// The whole code goes into the pipe before std::exit, which carries just the low 8 bits: for 300
// the parent reads 300 and sees the status 44.
void ExitProcess(UINT exitCode) {
  if (g_exitCodeDescriptor >= 0) {
    const DWORD code = exitCode;
    ssize_t ignored = ::write(g_exitCodeDescriptor, &code, sizeof code);
    (void)ignored;
  }
  std::exit(static_cast<int>(exitCode & 0xFF));
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }

LPWSTR GetCommandLineW() { return CommandLine().data(); }
HANDLE GetCurrentThread() { return kCurrentThread; }

// Limited queries and waiting are open to all users, while any other right needs MayActFor on the
// process's owner. This process can be opened even if the model leaves it out.
HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId) {
  ModelProcess record;
  if (processId == GetCurrentProcessId()) {
    record = SelfRecord();
  } else if (!LookupProcess(processId, &record)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((desiredAccess & ~(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE)) && !MayActFor(record.uid)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Not marked as a child, so waitpid is not tried on it. Its exit code will read 0 unless it is
  // terminated through this same object.
  return InsertHandle(NewProcessObject(record, false));
}

DWORD GetProcessId(HANDLE process) {
  ModelProcess record;
  return ProcessOfHandle(process, &record) ? record.pid : 0;
}

// STILL_ACTIVE is an ordinary number, 259, so a process that ended with that code looks as if it
// were running. Wait on the handle to tell the two apart.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (process == kCurrentProcess) {
    if (!exitCode) return FALSE;
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = LookupHandle<ProcessObject>(process);
  if (!object) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WaitMutex());
  *exitCode = object->done ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

// Success means the signal was sent, not that the process is gone; callers that need its end must
// wait on the handle.
BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto object = LookupHandle<ProcessObject>(process);
  if (!object) return FALSE;
  if (!MayActFor(object->record.uid)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    if (object->done) {
      SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
      return FALSE;
    }
    // Stored before the signal goes out, because the watcher can run MarkEnded immediately after
    // it.
    object->terminated = true;
    object->terminateCode = exitCode;
  }
  if (object->pidfd < 0) {
    // A process of the model only: it ends at once.
    MarkEnded(*object);
    return TRUE;
  }
  if (::pidfd_send_signal(object->pidfd, SIGKILL, nullptr, 0) != 0) return FailFromErrno();
  return TRUE;
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64Process) {
  ModelProcess record;
  if (!wow64Process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ProcessOfHandle(process, &record)) return FALSE;
  *wow64Process = FALSE;  // every process here is a native 64-bit one
  return TRUE;
}

// The size counts the terminator and the result does not: a path of 5 units needs room for 6 and
// returns 5.
DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR imageFileName, DWORD size) {
  ModelProcess record;
  if (!ProcessOfHandle(process, &record)) return 0;
  if (!imageFileName || record.imagePath.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(imageFileName, record.imagePath.c_str(), (record.imagePath.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(record.imagePath.size());
}

// Meant to be called twice: the first call, with a null list, fails with ERROR_INSUFFICIENT_BUFFER
// and stores the size to allocate. A count of 0 still asks for room for one entry.
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags,
                                       SIZE_T* size) {
  if (!size || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SIZE_T needed = offsetof(_PROC_THREAD_ATTRIBUTE_LIST, entries) +
                        (count ? count : 1) * sizeof(_PROC_THREAD_ATTRIBUTE_LIST::Entry);
  if (!list || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  list->capacity = count;
  list->count = 0;
  return TRUE;
}

BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute,
                               PVOID value, SIZE_T size, PVOID, SIZE_T*) {
  if (!list || flags != 0 || !value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The size is in bytes and must cover whole handles: with 8-byte handles, 16 means two.
  if (size == 0 || size % sizeof(HANDLE) != 0) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (list->count >= list->capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  list->entries[list->count++] = {attribute, value, size};
  return TRUE;
}

// The list lies in the caller's memory and owns nothing, so there is nothing to release.
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST) {}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  return StartProcess(nullptr, applicationName, commandLine, inheritHandles, creationFlags, environment,
                      currentDirectory, startupInfo, processInformation);
}

// The identity is copied from the token before the start. If its user differs from the effective
// one, StartProcess requires root.
BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL inheritHandles,
                          DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  auto user = LookupToken(token);
  if (!user) return FALSE;
  const Identity identity{user->uid, user->gid, user->session};
  return StartProcess(&identity, applicationName, commandLine, inheritHandles, creationFlags, environment,
                      currentDirectory, startupInfo, processInformation);
}
