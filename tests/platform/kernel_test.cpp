// Kernel services of the platform layer: last error per thread, events,
// threads and waits, message queues, the heap, the temporary path and
// directories.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_paths.h"

namespace {

std::u16string W(const std::string& s) { return ztp_platform::Utf8ToWide(s); }

TEST(PlatformKernel, LastErrorIsPerThread) {
  SetLastError(5);
  HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
    DWORD seen = GetLastError();
    SetLastError(87);
    return seen;
  }, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 1;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(GetLastError(), 5u);
  CloseHandle(t);
}

TEST(PlatformKernel, EventsAndWaitsWithTimeouts) {
  HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(autoReset && manual);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(autoReset, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(GetTickCount64() - start, 45u);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays signalled
  SetEvent(autoReset);
  HANDLE both[2] = {autoReset, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // consumed
  ResetEvent(manual);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));

  // A suspended thread runs after ResumeThread and signals its handle.
  static std::atomic<int> ran{0};
  DWORD tid = 0;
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
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  for (HANDLE h : {autoReset, manual, t}) CloseHandle(h);
}

// Whether another process sees the named event.
bool ChildOpens(const char16_t* name) {
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name);
    _exit(h ? 0 : (GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 2));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PlatformKernel, NamedEventsAreSeenByOtherProcesses) {
  const char16_t* name = u"_ZOVUVUD_EVENT_QOR_";
  EXPECT_FALSE(ChildOpens(name));
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_TRUE(ChildOpens(name));
  // The same name in this process is the same event.
  HANDLE again = CreateEventW(nullptr, TRUE, FALSE, name);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  SetEvent(h);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  CloseHandle(again);
  CloseHandle(h);
  EXPECT_FALSE(ChildOpens(name));
  // Names cannot reach outside the event folder.
  HANDLE odd = CreateEventW(nullptr, TRUE, FALSE, u"../../etc/x\\y");
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(ChildOpens(u"../../etc/x\\y"));
  EXPECT_FALSE(ChildOpens(u"x"));
  CloseHandle(odd);
}

TEST(PlatformKernel, ThreadMessageQueues) {
  MSG msg;
  // A thread without a queue cannot be posted to.
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  static DWORD mainThread;
  mainThread = GetCurrentThreadId();
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // makes the queue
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
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0x600, 0x600, PM_REMOVE));
  EXPECT_EQ(msg.message, 0x600u);
  PostQuitMessage(9);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, 0x500u);  // posted messages come before the quit
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 9u);
}

TEST(PlatformKernel, ProcessHeap) {
  HANDLE heap = GetProcessHeap();
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  std::memset(p, 0xAB, 100);
  auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 1000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], 0xAB);
  EXPECT_EQ(q[99], 0xAB);
  EXPECT_EQ(q[100], 0);
  EXPECT_EQ(q[999], 0);
  EXPECT_EQ(HeapSize(heap, 0, q), 1000u);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, q, 2000), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, q));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  int local = 0;
  EXPECT_EQ(HeapAlloc(reinterpret_cast<HANDLE>(&local), 0, 4), nullptr);
}

TEST(PlatformKernel, TempPathAndDirectories) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(buffer[n - 1], u'\\');
  EXPECT_EQ(GetTempPathW(2, buffer), n + 1);  // size needed
  ztp_test::TempDir dir;
  std::u16string sub = W(dir.path()) + u"\\sub";
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  std::u16string deep = W(dir.path()) + u"\\no\\such";
  EXPECT_FALSE(CreateDirectoryW(deep.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
  ::testing::internal::CaptureStderr();
  OutputDebugStringW(u"debug \u00e9\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "debug \xc3\xa9\n");
}

}  // namespace
