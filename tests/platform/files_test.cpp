#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_files.h"
#include "ztp_platform_paths.h"

namespace {

std::u16string W(const std::string& s) { return ztp_platform::Utf8ToWide(s); }

TEST(PlatformFiles, CreateWriteReadWithLastError) {
  ztp_test::TempDir dir;
  std::u16string path = W(dir.File("a.bin"));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 5);
  LARGE_INTEGER to;
  to.QuadPart = 1;
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(buf, "ello");
  ASSERT_TRUE(CloseHandle(h));

  // Opening an existing file with OPEN_ALWAYS succeeds and says it existed.
  h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A handle opened for reading refuses writes.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

TEST(PlatformFiles, FailuresSetTheLastError) {
  ztp_test::TempDir dir;
  std::u16string missing = W(dir.File("no/such/dir/f"));
  EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::u16string file = W(dir.File("f"));
  EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Made-up and closed handles are refused, never dereferenced.
  DWORD n;
  EXPECT_FALSE(WriteFile(reinterpret_cast<HANDLE>(0x12345), "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Share modes hold between handles of one process and across processes: a
// second open conflicting with an open handle's access or sharing fails with
// ERROR_SHARING_VIOLATION, and leaves the file as it was (CREATE_ALWAYS
// truncates nothing).
TEST(PlatformFiles, ShareModesHoldAcrossProcesses) {
  ztp_test::TempDir dir;
  const std::u16string path = W(dir.File("shared.bin"));
  constexpr DWORD R = GENERIC_READ, RW = GENERIC_READ | GENERIC_WRITE, Wr = GENERIC_WRITE;
  constexpr DWORD None = 0, SR = FILE_SHARE_READ, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool opens;
  } cases[] = {
      {Wr, SR, Wr, SRW, false},   // a second writer of a file shared for reading only
      {Wr, SR, R, SRW, true},     // a reader of it
      {Wr, SR, R, SR, false},     // a reader that would deny the open writer
      {Wr, SRW, RW, SRW, true},   // writers that share writing
      {R, SR, Wr, SRW, false},    // a writer of a file shared for reading only
      {R, SRW, R, SR, true},      // readers
      {R, None, R, SRW, false},   // an exclusive reader
      {RW, SRW, R, None, false},  // an exclusive second handle
  };
  for (int crossProcess = 0; crossProcess < 2; ++crossProcess) {
    for (const Case& c : cases) {
      ztp_test::WriteFileBytes(dir.File("shared.bin"), "data");
      HANDLE first = CreateFileW(path.c_str(), c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(first, INVALID_HANDLE_VALUE);
      auto second = [&] {
        HANDLE h = CreateFileW(path.c_str(), c.access2, c.share2, nullptr,
                               (c.access2 & GENERIC_WRITE) ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 2;
        CloseHandle(h);
        return 0;
      };
      int result;
      if (crossProcess) {
        pid_t pid = fork();
        if (pid == 0) _exit(second());
        int status = 0;
        waitpid(pid, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
      } else {
        result = second();
      }
      EXPECT_EQ(result, c.opens ? 0 : 1) << "case " << (&c - cases) << (crossProcess ? " across processes" : "");
      if (!c.opens) {
        EXPECT_EQ(ztp_test::ReadFileBytes(dir.File("shared.bin")), "data");
      }
      CloseHandle(first);
    }
  }
  // Closing the handle lifts its denial.
  HANDLE first = CreateFileW(path.c_str(), Wr, SR, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(CreateFileW(path.c_str(), Wr, SRW, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  CloseHandle(first);
  HANDLE again = CreateFileW(path.c_str(), Wr, SRW, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

// A new file beside others takes a place in one step: moved (replacing only
// when asked) or replacing a file whose permissions it keeps. Until then it
// is a temporary file of the process, which a signal handler can remove.
TEST(PlatformFiles, TemporaryFilesMoveAndReplaceInOneStep) {
  ztp_test::TempDir dir;
  const std::u16string folder = W(dir.path());
  char16_t first[MAX_PATH], second[MAX_PATH], third[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(folder.c_str(), u".ztx", 0, first), 0u);
  ASSERT_NE(GetTempFileNameW(folder.c_str(), u".zt", 0, second), 0u);
  EXPECT_NE(std::u16string(first), std::u16string(second));
  EXPECT_EQ(std::u16string(first).rfind(folder + u"\\.zt", 0), 0u);  // three characters of the prefix
  EXPECT_TRUE(std::u16string(first).ends_with(u".tmp"));
  EXPECT_EQ(ztp_test::ReadFileBytes(ztp_platform::MachinePathW(first)), "");

  const std::string target = dir.File("target.pdf");
  ztp_test::WriteFileBytes(target, "old");
  ::chmod(target.c_str(), 0640);
  ztp_test::WriteFileBytes(ztp_platform::MachinePathW(first), "new");
  EXPECT_FALSE(MoveFileExW(first, W(target).c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(ReplaceFileW(W(dir.File("none.pdf")).c_str(), first, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(ReplaceFileW(W(target).c_str(), first, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ztp_test::ReadFileBytes(target), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_TRUE(MoveFileExW(second, W(dir.File("moved.pdf")).c_str(), 0));

  // Only the temporary files still in their places go.
  ASSERT_NE(GetTempFileNameW(folder.c_str(), u".zt", 0, third), 0u);
  ztp_platform::RemoveTemporaryFiles();
  EXPECT_EQ(GetFileAttributesW(third), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ztp_test::ReadFileBytes(target), "new");
  EXPECT_EQ(ztp_test::ReadFileBytes(dir.File("moved.pdf")), "");
}

TEST(PlatformPaths, WindowsFormMapsToMachinePaths) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"/tmp/x.pdf", "/tmp/x.pdf"},
      {u"C:\\dir\\f.pdf", "/dir/f.pdf"},
      {u"/tmp/20261226\\doc.pdf", "/tmp/20261226/doc.pdf"},
      {u"\\\\?\\C:\\long\\p", "/long/p"},
      {u"/tmp/\u00e9\u4e2d.pdf", "/tmp/\xc3\xa9\xe4\xb8\xad.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ztp_platform::MachinePathW(c.in.c_str()), c.out);
  EXPECT_EQ(ztp_platform::MachinePathW(nullptr), "");
}

TEST(PlatformTime, ZoneInformationMatchesTheMachine) {
  TIME_ZONE_INFORMATION tz;
  DWORD id = GetTimeZoneInformation(&tz);
  EXPECT_NE(id, TIME_ZONE_ID_INVALID);
  SYSTEMTIME t;
  GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2024);
  EXPECT_GE(t.wMonth, 1);
  EXPECT_LE(t.wMonth, 12);
}

}  // namespace
