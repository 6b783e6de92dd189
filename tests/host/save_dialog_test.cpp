// The _Spl64Cast entry's two modes and the save dialog, answered by the
// scripted desktop of this process's session.
#include "host/save_dialog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/output_choice.h"
#include "tests/support/temp_dir.h"
#include "text/text_conv.h"
#include "ztp_platform_desktop.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_settings.h"

namespace {

using nlohmann::json;
using ztp_platform::WindowsPathOf;

constexpr DWORD kSession = 1;  // this process's

std::string Utf8(const std::u16string& text) { return WideStringToUtf8(text); }

class SaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ztp_platform::SetMachineFolder(dir_.path()));
    block_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPathBlockBytes, nullptr);
    ASSERT_NE(block_, nullptr);
    view_ = static_cast<char16_t*>(MapViewOfFile(block_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    UnmapViewOfFile(view_);
    CloseHandle(block_);
    ztp_platform::SetAnsiCodePage(1252);
    ztp_platform::SetMachineFolder("");
  }

  // The command line as rundll32 hands it over, for this test's block.
  std::string Line(const std::string& capacity = "520", const std::string& pid = "4294967295") const {
    char handle[16];
    std::snprintf(handle, sizeof handle, "0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(block_)));
    return "'" + Utf8(kSaveDialogMarker) + "' 0x0012FF00 " + capacity + " " + handle + " " + pid;
  }
  void Name(const std::u16string& name) { std::memcpy(view_, name.c_str(), (name.size() + 1) * 2); }
  std::u16string Block() const { return view_; }
  static std::vector<json> Log() {
    std::vector<json> lines;
    for (const std::string& line : ztp_platform::DesktopLog(kSession)) lines.push_back(json::parse(line));
    return lines;
  }
  std::string Windows(const std::string& name) const { return Utf8(WindowsPathOf(dir_.File(name))); }

  ztp_test::TempDir dir_;
  HANDLE block_ = nullptr;
  char16_t* view_ = nullptr;
};

TEST_F(SaveDialog, ExitCodesOfTheCommandLineAndTheUsersAnswer) {
  const std::string chosen = Windows("chosen.pdf");
  struct Case {
    std::vector<std::string> answers;
    std::string line;
    DWORD code;
  };
  const Case cases[] = {
      {{"save " + chosen}, Line(), 0},
      {{"cancel"}, Line(), ERROR_CANCELLED},
      {{}, Line(), ERROR_CANCELLED},  // closed
      {{"save-error 0x3003"}, Line(), 1},
      {{"save " + chosen}, Line("10"), 14},  // the path does not fit the capacity
      {{"save " + chosen}, Line("-1"), 14},
      {{"save " + chosen}, "'MARKER' 0x0012FF00 520", 1639},  // three arguments
      {{"save " + chosen}, "'MARKER' 0x0012FF00 five 0x4 1", 1639},
      {{"save " + chosen}, "'MARKER' 0x0012FF00 520 0x00007FF0 1", ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    ztp_platform::ClearDesktop(kSession);
    Name(u"Report.docx");
    ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, c.answers));
    EXPECT_EQ(HandleSpl64CastCommand(c.line.c_str()), c.code) << c.line;
    // The block holds the path only when it was chosen.
    EXPECT_EQ(Utf8(Block()), c.code == 0 ? chosen : "Report.docx") << c.line;
    // A command line that does not parse shows nothing.
    if (c.code == 1639 || c.code == ERROR_INVALID_HANDLE) {
      EXPECT_TRUE(Log().empty());
    }
  }
}

TEST_F(SaveDialog, TheDialogsFields) {
  Name(u"C:\\docs\\Report.docx");
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"cancel"}));
  EXPECT_EQ(HandleSpl64CastCommand(Line("520", "1234").c_str()), static_cast<DWORD>(ERROR_CANCELLED));
  const json dialog = Log().at(0);
  EXPECT_EQ(dialog["lStructSize"], sizeof(OPENFILENAMEW));
  EXPECT_EQ(dialog["hwndOwner"], 0);
  EXPECT_EQ(dialog["lpstrFilter"], json::array({"PDF文件", "*.pdf"}));
  EXPECT_EQ(dialog["nMaxCustFilter"], 259);
  EXPECT_EQ(dialog["nFilterIndex"], 1);
  EXPECT_EQ(dialog["lpstrFile"], "Report.pdf");
  EXPECT_EQ(dialog["nMaxFile"], 260);
  EXPECT_EQ(dialog["lpstrTitle"], "导出为QOR PDF");
  EXPECT_EQ(dialog["Flags"], 6);
  EXPECT_EQ(dialog["lpstrDefExt"], "pdf");
  EXPECT_TRUE(dialog["lpstrInitialDir"].is_null());
}

TEST_F(SaveDialog, TheAnswerEndsInPdf) {
  struct Case {
    std::string answer;
    std::string path;
  };
  const Case cases[] = {
      {"report", "report.pdf"},
      {"report.txt", "report.pdf"},
      {"my\u00a0report.pdf", "my report.pdf"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"save " + Windows(c.answer)}));
    char16_t result[MAX_PATH] = {};
    ASSERT_TRUE(ShowSaveDialog(0, u"doc", result));
    EXPECT_EQ(Utf8(result), Windows(c.path));
  }
  // A document name that does not fit the buffer shows no dialog.
  char16_t result[MAX_PATH];
  EXPECT_FALSE(ShowSaveDialog(0, std::u16string(300, u'a').c_str(), result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  EXPECT_EQ(Log().size(), 3u);
}

TEST_F(SaveDialog, ReplacingAFileTheDialogDidNotAskAbout) {
  std::fclose(std::fopen(dir_.File("report.pdf").c_str(), "w"));
  // "report" becomes report.pdf in the dialog, whose own prompt covered it;
  // "report.txt" becomes report.pdf here, so the user is asked: no, then
  // yes.
  ASSERT_TRUE(ztp_platform::ScriptDesktop(
      kSession, {"save " + Windows("report"), "save " + Windows("report.txt"), "button 7",
                 "save " + Windows("report.txt"), "button 6"}));
  char16_t result[MAX_PATH] = {};
  ASSERT_TRUE(ShowSaveDialog(0, u"doc", result));
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0]["overwritePrompt"], Windows("report.pdf"));
  ASSERT_TRUE(ShowSaveDialog(0, u"doc", result));
  EXPECT_EQ(Utf8(result), Windows("report.pdf"));
  const std::vector<json> log = Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[2]["call"], "MessageBoxW");
  EXPECT_EQ(log[2]["uType"], MB_YESNO | MB_ICONWARNING);
  EXPECT_EQ(log[2]["lpText"], Windows("report.pdf") + " already exists.\nDo you want to replace it?");
  EXPECT_EQ(log[3]["lpstrFile"], Windows("report.pdf"));  // proposed again
}

TEST_F(SaveDialog, AFileHeldByAnotherProgramIsRefused) {
  const std::string held = dir_.File("held.pdf");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    HANDLE file = CreateFileW(ztp_platform::Utf8ToWide(held).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    char ok = file != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"save " + Windows("held.pdf"), "cancel"}));
  Name(u"doc");
  EXPECT_EQ(HandleSpl64CastCommand(Line().c_str()), static_cast<DWORD>(ERROR_CANCELLED));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  const std::vector<json> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["call"], "MessageBoxW");
  EXPECT_EQ(log[1]["lpText"], Windows("held.pdf") + " 正在被占用，请更换保存路径。");
  EXPECT_EQ(log[1]["lpCaption"], "打印成PDF文件");
  EXPECT_EQ(log[1]["uType"], MB_ICONWARNING);
  EXPECT_EQ(log[2]["call"], "GetSaveFileNameW");
  EXPECT_EQ(log[2]["lpstrFile"], Windows("held.pdf"));
}

TEST_F(SaveDialog, ADocumentNameThatFillsTheBlockIsReadWithABound) {
  // 260 units and no terminator: the name ends at the block's end.
  const std::u16string name(kPathBlockBytes / 2, u'n');
  std::memcpy(view_, name.data(), kPathBlockBytes);
  EXPECT_EQ(HandleSpl64CastCommand(Line().c_str()), static_cast<DWORD>(ERROR_CANCELLED));
  const std::string proposed = Log().at(0)["lpstrFile"];
  EXPECT_LT(proposed.size(), 260u);
  EXPECT_EQ(proposed.substr(0, 200), std::string(200, 'n'));
  EXPECT_EQ(proposed.substr(proposed.size() - 4), ".pdf");
}

TEST_F(SaveDialog, TheMessageBoxModeReadsItsTextFromTheBlock) {
  // Eight characters and no terminator; the view given holds four.
  HANDLE text = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
  auto* view = static_cast<char16_t*>(MapViewOfFile(text, FILE_MAP_WRITE, 0, 0, 0));
  std::memcpy(view, u"abcdefgh", 16);
  UnmapViewOfFile(view);
  char handle[16];
  std::snprintf(handle, sizeof handle, "0x%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(text)));
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"button 6"}));
  const std::string line = Utf8(kMessageBoxTag) + " " + handle + " 8 0x24";
  EXPECT_EQ(HandleSpl64CastCommand(line.c_str()), static_cast<DWORD>(IDYES));
  EXPECT_FALSE(CloseHandle(text));  // the entry closed it
  const json box = Log().at(0);
  EXPECT_EQ(box["lpText"], "abcd");
  EXPECT_EQ(box["lpCaption"], "QOR文字");
  EXPECT_EQ(box["uType"], 0x24);
  EXPECT_EQ(HandleSpl64CastCommand((Utf8(kMessageBoxTag) + " 0x4 8").c_str()), 1639u);
  EXPECT_EQ(HandleSpl64CastCommand((Utf8(kMessageBoxTag) + " 0x4 0 0").c_str()), 1639u);
}

}  // namespace
