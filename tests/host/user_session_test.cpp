// Working for the user who prints: the process behind a GDI handle, the
// session to work in, starting programs there as its user, impersonation.
#include "host/user_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/gdi_owner.h"
#include "host/sandbox_scope.h"
#include "tests/support/pdf_check.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"
#include "winddi.h"
#include "wtsapi32.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_sessions.h"

namespace {

using ztp_platform::MachineModel;
using ztp_test::TempDir;

constexpr uint32_t kNobody = 65534;
constexpr DWORD kNobodyShell = 4000002;
constexpr DWORD kNoSession = 0xFFFFFFFFu;

std::u16string Wide(const std::string& text) { return ztp_platform::Utf8ToWide(text); }

std::string HandleText(HANDLE handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

// A file a child writes through an inherited handle.
struct SharedFile {
  std::string path;
  HANDLE handle;
  explicit SharedFile(const TempDir& dir) : path(dir.File("shared.txt")) {
    handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~SharedFile() { CloseHandle(handle); }
  std::string Text() const { return ztp_test::ReadFileBytes(path); }
};

// Runs the helper (or the program given) with the arguments in the printing
// process's session.
BOOL RunHelper(const std::string& arguments, DWORD printingProcess = GetCurrentProcessId(),
         HANDLE inherit = nullptr, BOOL wait = TRUE, const std::string& program = ZTP_CHILD_HELPER) {
  std::u16string line = Wide(program + " " + arguments);
  return RunInUserSession(line.data(), nullptr, wait, printingProcess, inherit ? &inherit : nullptr,
                          inherit ? 1 : 0);
}

// Sessions: 0 of the services; 1 active, the caller's own user; 2 active,
// nobody's; processes listed with a system service before nobody's shell.
MachineModel Sessions(DWORD ownSession = 1) {
  MachineModel model;
  model.sessions = {{0, WTSDisconnected, u"Services", false, 0},
                    {1, WTSActive, u"Console", true, ::getuid()},
                    {2, WTSActive, u"RDP-Tcp#0", true, kNobody}};
  model.processes = {{4000001, 0, 2, 0, 0, u"C:\\Windows\\System32\\svchost.exe"},
                     {kNobodyShell, 0, 2, kNobody, kNobody, u"C:\\Windows\\explorer.exe"},
                     {GetCurrentProcessId(), 0, ownSession, ::getuid(), ::getgid(),
                      u"C:\\Program Files\\CAJViewer\\CAJVieweru.exe"}};
  return model;
}

class UserSession : public ::testing::Test {
 protected:
  void TearDown() override {
    RevertToSelf();
    ztp_platform::UseThisMachine();
  }
};

TEST_F(UserSession, TheOwnerOfAGdiHandleAndItsImageName) {
  EXPECT_EQ(GetGdiHandleOwnerPid(nullptr), GetCurrentProcessId());
  HPALETTE palette = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  EXPECT_EQ(GetGdiHandleOwnerPid(palette), GetCurrentProcessId());
  EXPECT_EQ(LookupGdiHandleOwner(reinterpret_cast<HANDLE>(0x1234)), kNoSession);

  ztp_platform::SetMachineModel(Sessions());
  char16_t* name = GetGdiHandleOwnerImageName(palette);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"CAJVieweru.exe");
  HeapFree(GetProcessHeap(), 0, name);
  EngDeletePalette(palette);

  std::u16string image = u"unchanged";
  EXPECT_TRUE(FindProcess(kNobodyShell, &image));
  EXPECT_EQ(image, u"explorer.exe");
  image = u"unchanged";
  EXPECT_TRUE(FindProcess(4000999, &image));  // the walk ends normally
  EXPECT_EQ(image, u"unchanged");
  EXPECT_EQ(DuplicateWideString(u""), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(UserSession, TheSessionIsThePrintingProcesss) {
  ztp_platform::SetMachineModel(Sessions());
  EXPECT_EQ(GetActiveSessionId(), 2u);  // the last active one
  EXPECT_EQ(GetPrintingSessionId(GetCurrentProcessId()), 1u);
  EXPECT_EQ(GetPrintingSessionId(kNobodyShell), 2u);
  EXPECT_EQ(GetPrintingSessionId(4000999), 2u);  // unknown: the active one

  MachineModel nobodyOn = Sessions();
  nobodyOn.sessions = {{0, WTSDisconnected, u"Services", false, 0}};
  ztp_platform::SetMachineModel(nobodyOn);
  EXPECT_EQ(GetActiveSessionId(), kNoSession);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
  // Nobody logged on: the child cannot be started.
  EXPECT_FALSE(RunHelper("exit 0"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_LOGON_SESSION));
}

TEST_F(UserSession, AChildInTheCallersOwnSessionReportsItsExitCode) {
  EXPECT_TRUE(RunHelper("exit 0"));
  EXPECT_FALSE(RunHelper("exit 1223"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_FALSE(RunHelper("sleep 100 0", GetCurrentProcessId(), nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(STILL_ACTIVE));

  TempDir dir;
  SharedFile shared(dir);
  EXPECT_TRUE(RunHelper("write " + HandleText(shared.handle) + " chosen-path", GetCurrentProcessId(), shared.handle));
  EXPECT_EQ(shared.Text(), "chosen-path");
}

TEST_F(UserSession, MessagesKeepFlowingWhileTheChildRuns) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();
  std::thread poster([self] {
    for (int i = 0; i < 5; ++i) {
      Sleep(20);
      PostThreadMessageW(self, WM_APP, i, 0);
    }
    PostThreadMessageW(self, WM_QUIT, 3, 0);
  });
  EXPECT_TRUE(RunHelper("sleep 300 0"));
  poster.join();
  // Every message was dispatched; the quit is kept for this thread's loop.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// From a service (session 0), the child runs as the printing session's user:
// not as the caller, and not as the system service listed in that session.
TEST_F(UserSession, AChildInAnotherSessionRunsAsThatSessionsUser) {
  ztp_platform::SetMachineModel(Sessions(0));
  if (::geteuid() != 0) {
    EXPECT_FALSE(RunHelper("exit 0", kNobodyShell));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    GTEST_SKIP() << "needs root";
  }
  TempDir dir;
  SharedFile shared(dir);
  ztp_test::ProgramCopy helper(ZTP_CHILD_HELPER, ZTP_PLATFORM_LIBRARY);  // nobody may not reach the build
  ASSERT_FALSE(helper.path().empty());
  EXPECT_TRUE(RunHelper("uidto " + HandleText(shared.handle), kNobodyShell, shared.handle, TRUE, helper.path()));
  EXPECT_EQ(shared.Text(), "65534");
  HANDLE token = QuerySessionUserToken(2);
  ASSERT_NE(token, nullptr);
  CloseHandle(token);
}

// The shell's token counts only when the shell runs as the session's user.
TEST_F(UserSession, TheShellTokenIsTheSessionUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open another user's token";
  MachineModel model = Sessions(2);
  model.processes.insert(model.processes.begin(), {4000003, 0, 2, 0, 0, u"C:\\Windows\\explorer.exe"});
  ztp_platform::SetMachineModel(model);
  HANDLE token = FindExplorerTokenInSession();
  ASSERT_NE(token, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(::geteuid(), kNobody);
  RevertToSelf();
  CloseHandle(token);
  model.processes.erase(model.processes.begin() + 2);  // nobody's shell gone: root's is not taken
  ztp_platform::SetMachineModel(model);
  EXPECT_EQ(FindExplorerTokenInSession(), INVALID_HANDLE_VALUE);
}

TEST_F(UserSession, ImpersonationOfTheSessionUserFailsClosed) {
  BYTE impersonating = 7;
  EXPECT_TRUE(ImpersonateSessionUser(&impersonating));  // already that user
  EXPECT_EQ(impersonating, 0);

  ztp_platform::SetMachineModel(Sessions(2));
  const uid_t before = ::geteuid();
  if (before == 0) {
    ASSERT_TRUE(ImpersonateSessionUser(&impersonating));
    EXPECT_EQ(impersonating, 1);
    EXPECT_EQ(::geteuid(), kNobody);
    EXPECT_TRUE(ImpersonateSessionUser(&impersonating));  // the thread acts for someone already
    EXPECT_EQ(impersonating, 0);
    RevertToSelf();
    // A user that cannot be taken on: the caller learns it, nothing changes.
    MachineModel unknown = Sessions(2);
    unknown.sessions[2].uid = 4000123;
    ztp_platform::SetMachineModel(unknown);
  }
  EXPECT_FALSE(ImpersonateSessionUser(&impersonating));
  EXPECT_EQ(impersonating, 0);
  EXPECT_EQ(::geteuid(), before);
  HANDLE thread = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
}

TEST_F(UserSession, SystemLibrariesAndTheSandbox) {
  EXPECT_NE(LoadSystemLibrary(u"Wtsapi32.dll", "WTSEnumerateSessionsW"), nullptr);
  EXPECT_EQ(LoadSystemLibrary(u"Winsta.dll", "WinStationEnumerateW"), nullptr);
  EXPECT_TRUE(CheckWindowsVersion());
  EXPECT_EQ(GetSandboxManager(), nullptr);
  SandboxScope scope(2);  // without a manager: nothing to tell
}

}  // namespace
