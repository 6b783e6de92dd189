#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "commdlg.h"
#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_desktop.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

namespace {

using nlohmann::json;

constexpr DWORD kSession = 1;  // the session of this test's processes

class PlatformDesktop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ztp_platform::SetMachineFolder(dir_.path())); }
  void TearDown() override { ztp_platform::SetMachineFolder(""); }

  static json LogLine(size_t i) {
    const auto lines = ztp_platform::DesktopLog(kSession);
    return i < lines.size() ? json::parse(lines[i]) : json();
  }

  // A save dialog as the system fills it.
  struct SaveDialog {
    char16_t file[MAX_PATH] = u"Report.pdf";
    OPENFILENAMEW ofn{};
    SaveDialog(DWORD capacity = MAX_PATH) {
      ofn.lStructSize = sizeof ofn;
      ofn.lpstrFilter = u"PDF文件\0*.pdf\0";
      ofn.nFilterIndex = 1;
      ofn.lpstrFile = file;
      ofn.nMaxFile = capacity;
      ofn.lpstrTitle = u"导出为QOR PDF";
      ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
      ofn.lpstrDefExt = u"pdf";
    }
  };

  ztp_test::TempDir dir_;
};

TEST_F(PlatformDesktop, WithoutAnAnswerDialogsAreClosed) {
  SaveDialog dialog;
  EXPECT_FALSE(GetSaveFileNameW(&dialog.ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK | MB_ICONWARNING), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OKCANCEL), IDCANCEL);

  const json save = LogLine(0);
  EXPECT_EQ(save["call"], "GetSaveFileNameW");
  EXPECT_EQ(save["answer"], "closed");
  EXPECT_EQ(save["lStructSize"], sizeof(OPENFILENAMEW));
  EXPECT_EQ(save["lpstrFilter"], json::array({"PDF文件", "*.pdf"}));
  EXPECT_EQ(save["lpstrFile"], "Report.pdf");
  EXPECT_EQ(save["lpstrTitle"], "导出为QOR PDF");
  EXPECT_EQ(save["Flags"], 6);
  EXPECT_EQ(save["lpstrDefExt"], "pdf");
  EXPECT_TRUE(save["lpstrInitialDir"].is_null());
  EXPECT_EQ(save["pid"], getpid());
  const json box = LogLine(1);
  EXPECT_EQ(box["call"], "MessageBoxW");
  EXPECT_EQ(box["lpText"], "text");
  EXPECT_EQ(box["uType"], MB_OK | MB_ICONWARNING);
  EXPECT_EQ(box["button"], IDOK);
}

TEST_F(PlatformDesktop, AnswersAreTakenInOrderByKind) {
  const std::string existing = dir_.File("old.pdf");
  std::ofstream(existing) << "x";
  const std::string windowsExisting = "C:" + existing;
  ASSERT_TRUE(ztp_platform::ScriptDesktop(
      kSession, {"button 6", "save C:\\out\\report", "cancel", "save-error 0x3002", "save " + windowsExisting}));

  SaveDialog first;
  ASSERT_TRUE(GetSaveFileNameW(&first.ofn));
  EXPECT_EQ(std::u16string(first.file), u"C:\\out\\report.pdf");  // the default extension added
  EXPECT_EQ(first.ofn.nFileOffset, 7);
  EXPECT_EQ(first.ofn.nFileExtension, 14);
  EXPECT_EQ(MessageBoxW(nullptr, u"replace?", u"c", MB_YESNO), IDYES);

  SaveDialog second;
  EXPECT_FALSE(GetSaveFileNameW(&second.ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_FALSE(GetSaveFileNameW(&second.ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0x3002u);

  // Choosing an existing file passes the dialog's own overwrite prompt.
  SaveDialog third;
  ASSERT_TRUE(GetSaveFileNameW(&third.ofn));
  EXPECT_EQ(LogLine(4)["overwritePrompt"], windowsExisting);
  EXPECT_TRUE(LogLine(0)["overwritePrompt"].is_null());
}

TEST_F(PlatformDesktop, APathLongerThanTheBufferFails) {
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"save C:\\out\\a-long-name.pdf"}));
  SaveDialog dialog(8);
  EXPECT_FALSE(GetSaveFileNameW(&dialog.ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  EXPECT_EQ(dialog.file[0], 23);
}

TEST_F(PlatformDesktop, ACrashAnswerKillsTheDialogsProcess) {
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"crash"}));
  const pid_t pid = fork();
  if (pid == 0) {
    SaveDialog dialog;
    GetSaveFileNameW(&dialog.ofn);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(LogLine(0)["answer"], "crash");
}

}  // namespace
