// What a module's start-up and shut-down rely on: the loader's calls of its
// entry point, references that threads hold, critical sections, and the
// snapshot of the process's threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "tlhelp32.h"
#include "windows.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_settings.h"

namespace {

using ztp_test::TempDir;

// The entry module's log, line by line.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ztp_test::ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Tid(const char* what, DWORD tid) { return std::string(what) + " " + std::to_string(tid); }

class PlatformModules : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ZTP_ENTRY_LOG", log_.c_str(), 1); }
  void TearDown() override {
    ::unsetenv("ZTP_ENTRY_LOG");
    ::unsetenv("ZTP_ENTRY_REFUSE");
  }
  TempDir dir_;
  const std::string log_ = dir_.File("entry.log");
  const std::u16string module_ = ztp_platform::WindowsPathOf(ZTP_ENTRY_MODULE);
};

TEST_F(PlatformModules, TheLoaderCallsTheEntryAtTheFirstLoadAndTheLastFree) {
  const std::string self = std::to_string(GetCurrentThreadId());
  HMODULE first = LoadLibraryW(module_.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LoadLibraryW(module_.c_str()), first);
  EXPECT_EQ(LogLines(log_), std::vector<std::string>{"attach " + self});
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(LogLines(log_).size(), 1u);  // one reference is left
  EXPECT_EQ(GetModuleHandleW(module_.c_str()), first);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleW(module_.c_str()), nullptr);
  EXPECT_EQ(LogLines(log_), (std::vector<std::string>{"attach " + self, "detach " + self}));

  // A refused attach is told of the detach, and the library is gone.
  ::setenv("ZTP_ENTRY_REFUSE", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(module_.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(LogLines(log_).size(), 4u);
  EXPECT_EQ(LogLines(log_)[3], "detach " + self);
  EXPECT_EQ(GetModuleHandleW(module_.c_str()), nullptr);

  // The program and the libraries it was linked with stay whatever is freed.
  EXPECT_TRUE(FreeLibrary(GetModuleHandleW(nullptr)));
}

// A thread that holds the module keeps it loaded after the last FreeLibrary
// of its loader, and unloads it itself once its own frames are gone.
TEST_F(PlatformModules, AThreadCanLetGoOfItsModuleLast) {
  HMODULE module = LoadLibraryW(module_.c_str());
  ASSERT_NE(module, nullptr);
  using Hold = HANDLE (*)(HANDLE, DWORD*);
  auto hold = reinterpret_cast<Hold>(reinterpret_cast<void*>(GetProcAddress(module, "HoldModuleInThread")));
  ASSERT_NE(hold, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD holder = 0;
  HANDLE thread = hold(release, &holder);
  ASSERT_NE(thread, nullptr);

  // The thread is one of the process's, and can be opened by its id.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool listed = false;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    listed = listed || (entry.th32ThreadID == holder && entry.th32OwnerProcessID == GetCurrentProcessId());
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(snapshot);
  EXPECT_TRUE(listed);
  HANDLE opened = OpenThread(SYNCHRONIZE, FALSE, holder);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()), nullptr);  // not one CreateThread started

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(LogLines(log_).size(), 1u);  // still loaded: the thread holds it
  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(opened, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(LogLines(log_).back(), Tid("detach", holder));  // on the thread, after its frames
  EXPECT_EQ(GetModuleHandleW(module_.c_str()), nullptr);
  EXPECT_EQ(OpenThread(SYNCHRONIZE, FALSE, holder), nullptr);
  CloseHandle(opened);
  CloseHandle(thread);
  CloseHandle(release);
}

TEST(PlatformCriticalSections, ReentrantExclusiveAndFailingWhenMemoryRunsOut) {
  CRITICAL_SECTION section;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EXPECT_EQ(section.SpinCount, 4000u);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // the owner may enter again
  EXPECT_EQ(section.RecursionCount, 2);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_FALSE(TryEnterCriticalSection(&section));
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  Sleep(50);
  LeaveCriticalSection(&section);
  EXPECT_FALSE(entered);  // one entry is still held
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);

  ztp_platform::FailCriticalSectionInitializations(1);
  EXPECT_FALSE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 0));  // only the next one failed
  DeleteCriticalSection(&section);
}

}  // namespace
