// Kernel services of the platform layer: last error per thread, events,
// threads and waits, message queues, the heap, the temporary path and
// directories.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

namespace {

std::u16string W(const std::string& s) { return ztp_platform::Utf8ToWide(s); }

// A new thread has to start with a last error of 0 whatever its creator's is. The worker hands the
// value it saw back as its exit code and then sets 87, so one variable shared by both threads
// would read 87 instead of 5 at the end. The successful calls in between must leave the last error
// alone too.
TEST(PlatformKernel, LastErrorIsPerThread) {
  SetLastError(5);
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    DWORD seen = GetLastError();
    SetLastError(87);
    return seen;
  }, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  // Starts at 1 so that a call that writes nothing cannot pass for the expected 0.
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(t);
}

// Each wait here starts from the state the one before it left, so the steps cannot be reordered:
// the auto-reset event loses its signal to a successful wait, the manual one keeps it until
// ResetEvent.
TEST(PlatformKernel, EventsAndWaitsWithTimeouts) {
  HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(autoReset && manual);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(autoReset, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  // The bound is 5 ms below the 50 asked for, which leaves room for the rounding of the tick
  // count. There is no upper bound, since a busy machine may wake the thread late.
  EXPECT_GE(GetTickCount64() - start, 45u);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays signalled
  SetEvent(autoReset);
  HANDLE both[2] = {autoReset, manual};
  // Waiting for all with a zero timeout succeeds because both are signalled already, and it takes
  // the signal of the auto-reset event as a single wait would.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed
  ResetEvent(manual);
  // Nothing is signalled any more, so even a wait for either of the two runs into its timeout.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));

  // A suspended thread runs after ResumeThread and signals its handle.
  static std::atomic<int> ran{0};
  DWORD tid = 0;
  // Only a lambda without captures converts to the plain function pointer CreateThread takes. That
  // is why the event travels as the thread's parameter and the flag is static.
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    ran = 1;
    SetEvent(static_cast<HANDLE>(p));
    return 7;
  }, autoReset, CREATE_SUSPENDED, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_EQ(GetThreadId(t), tid);
  EXPECT_EQ(WaitForSingleObject(t, 30), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ran.load(), 0);
  // ResumeThread returns the suspend count from before the call: 1 means that CREATE_SUSPENDED
  // counted as one suspension, which this call lifted.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  // The worker set the event before it returned 7, and its end has been waited for, so no timeout
  // is needed here.
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  for (HANDLE h : {autoReset, manual, t}) CloseHandle(h);
}

// Named events need a folder of the user's own (the runtime folder or the
// home's .cache); a user with neither has none.
#define SKIP_WITHOUT_EVENT_FOLDER()                                                          \
  do {                                                                                       \
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, u"ztp-test-probe");                    \
    if (!probe && GetLastError() == ERROR_ACCESS_DENIED) GTEST_SKIP() << "no event folder"; \
    CloseHandle(probe);                                                                      \
  } while (0)

// Whether another process sees the named event.
bool ChildOpens(const char16_t* name) {
  // The child answers through its exit code: 0 for opened, 1 for no such event, 2 for another
  // error. The caller gets true for 0 alone, so false also covers other errors and a child killed
  // by a signal.
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    // _exit leaves without running the exit handlers and buffered output that the child copied
    // from the test program.
    _exit(h ? 0 : (GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 2));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PlatformKernel, NamedEventsAreSeenByOtherProcesses) {
  SKIP_WITHOUT_EVENT_FOLDER();
  const char16_t* name = u"_ZOVUVUD_EVENT_QOR_";
  // Nobody has created the event yet, so another process and this one must both miss it.
  EXPECT_FALSE(ChildOpens(name));
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name);
  ASSERT_NE(h, nullptr);
  // CreateEventW succeeds both when it makes an event and when it finds one; the last error tells
  // the two apart, 0 for a new event and ERROR_ALREADY_EXISTS for a found one. It has to be read
  // before another call can change it.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(ChildOpens(name));
  // The same name in this process is the same event.
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, name);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Set through one handle and seen through the other: the two share one state, not just a name.
  SetEvent(h);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  // The event lives as long as a handle to it is open. Once both are closed, other processes no
  // longer find the name.
  CloseHandle(again);
  CloseHandle(h);
  EXPECT_FALSE(ChildOpens(name));
  // Names cannot reach outside the event folder.
  HANDLE odd = CreateEventW(nullptr, TRUE, FALSE, u"../../etc/x\\y");
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(ChildOpens(u"../../etc/x\\y"));
  // The full text of the name finds the event, a piece of it must not.
  EXPECT_FALSE(ChildOpens(u"x"));
  CloseHandle(odd);
}

// Of several processes creating one event at once exactly one is told it
// created it; the others are told it exists.
TEST(PlatformKernel, NamedEventsBelongToTheirMachine) {
  ztp_test::TempDir first, second;
  // Set before the event is made, so that the event belongs to the first folder. The forked child
  // starts out with the same setting.
  ASSERT_TRUE(ztp_platform::SetMachineFolder(first.path()));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"ztp-machine-event");
  ASSERT_NE(event, nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Another process of the same machine sees it; of another machine, not.
    HANDLE seen = OpenEventW(SYNCHRONIZE, FALSE, u"ztp-machine-event");
    // This changes the setting in the child alone; the parent and its event stay with the first
    // folder.
    ztp_platform::SetMachineFolder(second.path());
    HANDLE elsewhere = OpenEventW(SYNCHRONIZE, FALSE, u"ztp-machine-event");
    // The last error read here is that of the second open, the last platform call made before it.
    _exit(seen && !elsewhere && GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(event);
  ztp_platform::SetMachineFolder("");
}

// Eight children race to create one name in each round, steered by three pipes: start holds them
// back, report carries one letter from each, and finish keeps them alive. Without finish, a winner
// could end and take the event with it before a slow child's call, which would then create it anew
// and report a second winner.
TEST(PlatformKernel, RacingCreatorsOfANamedEventHaveOneWinner) {
  SKIP_WITHOUT_EVENT_FOLDER();
  const char16_t* name = u"ztp-test-race";
  for (int round = 0; round < 100; ++round) {
    int start[2], report[2], finish[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(finish), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        char c;
        // The children wait for end of file on start and finish, which comes when the last copy of
        // a write end is closed. Each child therefore has to close its own copies. It also means
        // that the start cannot happen before all eight are running and past this line.
        close(start[1]), close(finish[1]);
        (void)!read(start[0], &c, 1);  // all start together
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name);
        // The letter is f for a failed call, e for an event that existed and c for one this child
        // created.
        c = !h ? 'f' : GetLastError() == ERROR_ALREADY_EXISTS ? 'e' : 'c';
        (void)!write(report[1], &c, 1);
        (void)!read(finish[0], &c, 1);  // hold the event until all have reported
        _exit(0);
      }
      children.push_back(pid);
    }
    close(start[0]), close(report[1]), close(finish[0]);
    // Closing the parent's write end is the start signal.
    close(start[1]);
    std::string seen;
    char c;
    while (seen.size() < children.size() && read(report[0], &c, 1) == 1) seen += c;
    // Lets the children go. This must follow the last report and precede waitpid, which would
    // otherwise wait for children that are themselves waiting for this pipe to close.
    close(finish[1]), close(report[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    // Reports arrive in any order. Sorted, one creator and seven others read ceeeeeee; two
    // creators would give cceeeeee, and a failure would put an f at the end.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen, "ceeeeeee") << "round " << round;
  }
}

// Another user who takes the names the platform once used in the shared
// temporary folder (its events folder, the user's temporary folder, or a
// link in its place) denies neither named events nor the temporary path.
// Played in a mount namespace of its own with a fresh /tmp, so no other
// process on the machine sees what is planted.
TEST(PlatformKernel, AnotherUserCannotTakeTheUsersFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The child can report through its exit code alone, as the result of an assertion made in it
  // would stay in its own copy of the memory.
  enum { kOk = 0, kNoNamespace = 10, kNotPlanted = 11, kEventDenied = 12, kNoTempPath = 13, kTempTaken = 14 };
  const std::string uid = std::to_string(geteuid());
  pid_t pid = fork();
  if (pid == 0) {
    // The mounts are made private first; where the root is shared, the new /tmp would otherwise
    // spread to the namespace the child came from. Mode 1777 lets everyone create entries, as in
    // the usual /tmp.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("ztp-test", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
      _exit(kNoNamespace);
    }
    // The check below expects a folder in /tmp, and a TMPDIR taken over from the caller could lead
    // elsewhere.
    unsetenv("TMPDIR");
    for (const char* plant : {"folder", "link"}) {
      pid_t other = fork();
      if (other == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        // This folder stays from the first round to the second, where mkdir fails with EEXIST and
        // that counts as planted.
        bool ok = mkdir(("/tmp/ztp-events-" + uid).c_str(), 0700) == 0;
        const std::string temp = "/tmp/ztp-" + uid;
        ok = ok || errno == EEXIST;
        ok = ok && (std::string(plant) == "folder" ? mkdir(temp.c_str(), 0777) == 0 : symlink("/tmp", temp.c_str()) == 0);
        _exit(ok ? 0 : 1);
      }
      int status = 0;
      waitpid(other, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(kNotPlanted);
      HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"ztp-test-taken");
      // A last error of 0 is required as well, since the event must be new and not one that was
      // found.
      if (!event || GetLastError() != 0) _exit(kEventDenied);
      CloseHandle(event);
      WCHAR buffer[MAX_PATH];
      DWORD n = GetTempPathW(MAX_PATH, buffer);
      if (n == 0) _exit(kNoTempPath);
      const std::string folder = ztp_platform::MachinePathW(std::u16string(buffer, n).c_str());
      struct stat st;
      // The plain name is taken, so the folder must carry a suffix after the uid, as in
      // /tmp/ztp-0-, belong to root and be open to its owner alone.
      if (folder.rfind("/tmp/ztp-" + uid + "-", 0) != 0 || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != 0 || (st.st_mode & 0777) != 0700) {
        _exit(kTempTaken);
      }
      // Whichever was planted, one of these two calls removes it and the other fails without
      // effect, so the next round can use the name again.
      rmdir(("/tmp/ztp-" + uid).c_str());
      unlink(("/tmp/ztp-" + uid).c_str());
    }
    _exit(kOk);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace for a private /tmp";
  EXPECT_EQ(WEXITSTATUS(status), kOk) << "10 no namespace, 11 not planted, 12 event denied, 13 no temp path, 14 temp taken";
}

std::atomic<DWORD> g_apcThread{0};
std::atomic<int> g_apcCalls{0};
// Adds its argument to the total instead of counting calls, so the sum tells which ones ran: 3 and
// later 1 give 4.
void RecordApc(ULONG_PTR data) {
  g_apcThread = GetCurrentThreadId();
  g_apcCalls += static_cast<int>(data);
}

// The exit code names the outcome: 0 when the queued call ended the alertable wait, 1 when it had
// already run during the plain sleep, 2 when the wait ended in another way.
DWORD AlertableSleeper(LPVOID ready) {
  SetEvent(static_cast<HANDLE>(ready));
  // Not alertable: the queued call waits.
  Sleep(50);
  if (g_apcCalls != 0) return 1;
  return SleepEx(INFINITE, TRUE) == WAIT_IO_COMPLETION ? 0 : 2;
}

TEST(PlatformKernel, QueuedCallsRunInAlertableWaits) {
  // The total is a global and would start at 4 when the test is repeated in one process.
  g_apcCalls = 0;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD tid = 0;
  HANDLE thread = CreateThread(nullptr, 0, AlertableSleeper, ready, 0, &tid);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  ASSERT_EQ(QueueUserAPC(RecordApc, thread, 3), 1u);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(g_apcCalls, 3);
  // The call must run on the thread it was queued to, not on the one that queued it.
  EXPECT_EQ(g_apcThread, tid);
  // An ended thread takes no calls; the calling thread's own run at its
  // next alertable wait, which then ends at once.
  EXPECT_EQ(QueueUserAPC(RecordApc, thread, 1), 0u);
  CloseHandle(thread);
  CloseHandle(ready);
  ASSERT_EQ(QueueUserAPC(RecordApc, GetCurrentThread(), 1), 1u);
  // The 10 seconds are just a limit; the call is waiting already and ends the wait.
  EXPECT_EQ(SleepEx(10000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(g_apcCalls, 4);
  // The queue is empty again, so the wait runs its full time and returns 0.
  EXPECT_EQ(SleepEx(1, TRUE), 0u);
}

TEST(PlatformKernel, ThreadMessageQueues) {
  MSG msg;
  // A thread without a queue cannot be posted to.
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  static DWORD mainThread;
  // Set before the worker starts, since the worker reads it to know where to post.
  mainThread = GetCurrentThreadId();
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // makes the queue
  // The worker makes its own queue before it posts. Once its message has arrived here, its queue
  // is known to exist and the three posts below cannot be refused for want of one. It then adds up
  // the wParam values until WM_QUIT makes GetMessageW return 0: 3 + 4 = 7.
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    PostThreadMessageW(mainThread, WM_USER + 1, 11, 22);
    int got = 0;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) got += static_cast<int>(m.wParam);
    return static_cast<DWORD>(got);
  }, nullptr, 0, nullptr);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.wParam, 11u);
  EXPECT_EQ(msg.lParam, 22);
  const DWORD worker = GetThreadId(t);
  EXPECT_TRUE(PostThreadMessageW(worker, WM_USER, 3, 0));
  EXPECT_TRUE(PostThreadMessageW(worker, WM_USER, 4, 0));
  EXPECT_TRUE(PostThreadMessageW(worker, WM_QUIT, 0, 0));
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  // Filters and PostQuitMessage.
  PostThreadMessageW(GetCurrentThreadId(), 0x500, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), 0x600, 0, 0);
  // The filter from 0x600 to 0x600 reaches past the older 0x500, which stays in the queue.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x600, 0x600, PM_REMOVE));
  EXPECT_EQ(msg.message, 0x600u);
  PostQuitMessage(9);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, 0x500u);  // posted messages come before the quit
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  // GetMessageW returns FALSE for the quit and hands its exit code over in wParam.
  EXPECT_EQ(msg.wParam, 9u);
}

TEST(PlatformKernel, ProcessHeap) {
  HANDLE heap = GetProcessHeap();
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  // The fill tells old bytes from new: after growing to 1000, bytes 0 to 99 keep 0xAB and 100 to
  // 999 must be zero.
  std::memset(p, 0xAB, 100);
  auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 1000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], 0xAB);
  EXPECT_EQ(q[99], 0xAB);
  EXPECT_EQ(q[100], 0);
  EXPECT_EQ(q[999], 0);
  EXPECT_EQ(HeapSize(heap, 0, q), 1000u);
  // A refused growth returns null and leaves the block as it was, so q is still valid and has to
  // be freed.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, q, 2000), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, q));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  int local = 0;
  // The address of a local variable is no heap handle, so the allocation is refused.
  EXPECT_EQ(HeapAlloc(reinterpret_cast<HANDLE>(&local), 0, 4), nullptr);
}

TEST(PlatformKernel, TempPathAndDirectories) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(buffer[n - 1], u'\\');
  // On success the returned length leaves out the terminator; for a buffer that is too small the
  // result is the size needed with it, hence n + 1.
  EXPECT_EQ(GetTempPathW(2, buffer), n + 1);  // size needed
  // The user's own folder: private, and never reached through a link or a
  // folder others may write into, under the name it would have.
  {
    ztp_test::TempDir tmp;
    const std::string own = tmp.path() + "/ztp-" + std::to_string(geteuid());
    const char* saved = getenv("TMPDIR");
    // A copy is kept because setenv may invalidate the text that getenv pointed to.
    const std::string savedTmp = saved ? saved : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    std::vector<std::string> folders;
    for (const char* plant : {"", "link", "open folder"}) {
      // Removes what the last pass left under the name. For a link remove_all deletes the link
      // itself, not the folder it leads to.
      std::filesystem::remove_all(own);
      if (std::string(plant) == "link") symlink(tmp.path().c_str(), own.c_str());
      // The chmod is needed because the umask takes bits from mkdir: with 022 the folder would
      // come out as 0755.
      if (std::string(plant) == "open folder") mkdir(own.c_str(), 0777), chmod(own.c_str(), 0777);
      WCHAR path[MAX_PATH];
      DWORD length = GetTempPathW(MAX_PATH, path);
      ASSERT_GT(length, 0u) << plant;
      folders.push_back(ztp_platform::MachinePathW(std::u16string(path, length).c_str()));
      struct stat st;
      ASSERT_EQ(lstat(folders.back().c_str(), &st), 0) << plant;
      EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700) << plant;
    }
    if (saved) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");
    // With nothing in the way the plain name is used; with a link or an open folder there, another
    // one must be.
    EXPECT_EQ(folders[0], own + "/");
    EXPECT_NE(folders[1], own + "/");
    EXPECT_NE(folders[2], own + "/");
  }
  ztp_test::TempDir dir;
  // The path mixes the slashes of the machine with a backslash, and both must count as separators.
  std::u16string sub = W(dir.path()) + u"\\sub";
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  std::u16string deep = W(dir.path()) + u"\\no\\such";
  // CreateDirectoryW makes one level: the missing parent is reported as a path not found.
  EXPECT_FALSE(CreateDirectoryW(deep.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"debug \u00e9\n");
  // The text goes in as UTF-16 and comes out as UTF-8, so U+00E9 arrives as the bytes C3 A9.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "debug \xc3\xa9\n");
}

}  // namespace
