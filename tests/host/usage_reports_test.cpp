// The usage reports against the sender's transcript: the text of the block
// each start of the report sender's stand-in got, in order.
#include "host/usage_reports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/suite_machine.h"
#include "wtsapi32.h"
#include "ztp_platform_sessions.h"
#include "ztp_platform_settings.h"

namespace {

using ztp_test::SuiteMachine;

std::u16string OwnSid() {
  return ::geteuid() == 0 ? u"S-1-5-18" : ztp_platform::Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(::geteuid()));
}

std::u16string SwitchesKey(const std::u16string& sid) {
  return u"HKEY_USERS\\" + sid + u"\\Software\\Velmora\\Verezi\\6.0\\pdf\\Application Settings";
}

bool IsClear(const GUID& marker) {
  static const GUID clear{};
  return std::memcmp(&marker, &clear, sizeof marker) == 0;
}

class UsageReports : public ::testing::Test {
 protected:
  void SetUp() override {
    SuiteMachine::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName",
                            u"Windows 10 Pro");
    SuiteMachine::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentVersion",
                            u"6.3");
  }
  void TearDown() override {
    ztp_platform::SetAnsiCodePage(1252);
    ztp_platform::UseThisMachine();
  }

  // The event and the text of the sender's record number index.
  std::pair<std::string, std::string> Sent(size_t index) {
    const auto records = machine_.WaitForRecords(index + 1);
    if (records.size() <= index) return {"(none)", "(none)"};
    const auto& record = records[index];
    return {record["arguments"][1], record["handles"][0]["text"]};
  }

  SuiteMachine machine_{ZTP_SUITE_PROGRAM};
  const std::string sender_ = machine_.InstallSender();
};

TEST_F(UsageReports, TheStartReportByTable) {
  const char kFull[] =
      "click=start&filename=Memo.txt&appname=notepad.exe&sysinfo_version=Windows 10 Pro 6.3  (Build: 19045)"
      "&sysinfo_bit=64&version=1.0.1.0";
  const struct {
    std::vector<std::pair<const char16_t*, DWORD>> switches;  // none: no key
    UINT codePage;
    const char16_t* document;
    const char16_t* click;
    std::string text;
  } cases[] = {
      {{}, 1252, u"Memo.txt", nullptr, kFull},
      {{{u"UserSoftware_NeedReport", 7}}, 1252, u"Memo.txt", u"start", kFull},  // nonzero is on, absent is on
      {{{u"FileName_NeedReport", 0}}, 1252, u"Memo.txt", u"cancel",
       "click=cancel&appname=notepad.exe&sysinfo_version=Windows 10 Pro 6.3  (Build: 19045)&sysinfo_bit=64"
       "&version=1.0.1.0"},
      {{{u"FileName_NeedReport", 0}, {u"UserSoftware_NeedReport", 0}, {u"SystemInfo_NeedReport", 0}},
       1252, u"Memo.txt", u"start", "click=start&version=1.0.1.0"},
      // A name the ANSI code page cannot hold makes the form UTF-8, which the
      // sender gets byte by byte as ANSI characters.
      {{{u"UserSoftware_NeedReport", 0}, {u"SystemInfo_NeedReport", 0}}, 1252, u"报告.txt", u"start",
       "click=start&filename=\u00E6\u0160\u00A5\u00E5\u2018\u0160.txt&version=1.0.1.0"},
      // On a Chinese system the form stays in its code page.
      {{{u"UserSoftware_NeedReport", 0}, {u"SystemInfo_NeedReport", 0}}, 936, u"报告.txt", u"start",
       "click=start&filename=报告.txt&version=1.0.1.0"},
      // A document name cannot add keys to the report.
      {{{u"UserSoftware_NeedReport", 0}, {u"SystemInfo_NeedReport", 0}}, 1252, u"a&click=done&filename=x", u"start",
       "click=start&filename=a%26click%3Ddone%26filename%3Dx&version=1.0.1.0"},
  };
  size_t index = 0;
  for (const auto& c : cases) {
    RegDeleteTreeW(HKEY_USERS, (OwnSid() + u"\\Software\\Velmora").c_str());
    for (const auto& [name, value] : c.switches) SuiteMachine::SetDword(SwitchesKey(OwnSid()), name, value);
    ASSERT_TRUE(ztp_platform::SetAnsiCodePage(c.codePage));
    GUID marker{};
    StartUsageReport(&marker, c.document, u"notepad.exe", c.click, GetCurrentProcessId());
    EXPECT_FALSE(IsClear(marker));
    const auto [event, text] = Sent(index++);
    EXPECT_EQ(event, "pdf_virtualprinter_usagesurvey");
    EXPECT_EQ(text, c.text);
  }
  // Nor can the system's product name.
  RegDeleteTreeW(HKEY_USERS, (OwnSid() + u"\\Software\\Velmora").c_str());
  SuiteMachine::SetDword(SwitchesKey(OwnSid()), u"FileName_NeedReport", 0);
  SuiteMachine::SetDword(SwitchesKey(OwnSid()), u"UserSoftware_NeedReport", 0);
  SuiteMachine::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName",
                          u"X&click=done");
  GUID forged{};
  StartUsageReport(&forged, u"Memo.txt", nullptr, u"start", GetCurrentProcessId());
  EXPECT_EQ(Sent(index++).second,
            "click=start&sysinfo_version=X%26click%3Ddone 6.3  (Build: 19045)&sysinfo_bit=64&version=1.0.1.0");

  // A system description longer than 2047 characters drops the report, as
  // does a missing sender; the marker stays clear.
  GUID marker{};
  RegDeleteTreeW(HKEY_USERS, (OwnSid() + u"\\Software\\Velmora").c_str());
  SuiteMachine::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"ProductName",
                          std::u16string(2040, u'W'));
  std::memset(&marker, 1, sizeof marker);
  StartUsageReport(&marker, u"Memo.txt", nullptr, u"start", GetCurrentProcessId());
  EXPECT_TRUE(IsClear(marker));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(machine_.Records().size(), index);

  std::filesystem::remove(sender_ + "/virud.exe");
  StartUsageReport(&marker, u"Memo.txt", nullptr, u"start", GetCurrentProcessId());
  EXPECT_TRUE(IsClear(marker));
}

TEST_F(UsageReports, TheEndOfAJobAndItsFonts) {
  const struct {
    bool set;
    BOOL ended;
    const char* text;  // null: nothing is sent
  } cases[] = {
      {true, TRUE, "click=done"},
      {true, FALSE, "click=abnormal_done"},
      {false, TRUE, "click=abnormal_start"},
      {false, FALSE, nullptr},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    GUID marker{};
    if (c.set) marker.Data1 = 0x1234;
    EXPECT_TRUE(ReportJobEnd(&marker, c.ended));
    EXPECT_TRUE(IsClear(marker));
    if (c.text) {
      EXPECT_EQ(Sent(sent++), std::make_pair(std::string("pdf_virtualprinter_usagesurvey"), std::string(c.text)));
    }
  }
  ReportFontEmbedding(u"embed");
  EXPECT_EQ(Sent(sent++), std::make_pair(std::string("pdf_virtualprinter_font"), std::string("font=embed")));
  ReportFontEmbedding(u"unembed");
  EXPECT_EQ(Sent(sent++), std::make_pair(std::string("pdf_virtualprinter_font"), std::string("font=unembed")));
  EXPECT_EQ(machine_.Records().size(), sent);

  // A report that cannot be handed off keeps the marker.
  std::filesystem::remove(sender_ + "/virud.exe");
  GUID marker{};
  marker.Data1 = 0x1234;
  EXPECT_FALSE(ReportJobEnd(&marker, TRUE));
  EXPECT_EQ(marker.Data1, 0x1234u);
}

// The switches are those of the user whose session prints the job, whoever
// the process met first.
TEST_F(UsageReports, TheSwitchesAreThePrintingUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (another session's user)";
  constexpr uint32_t kNobody = 65534;
  constexpr DWORD kNobodyShell = 4000002;
  ztp_platform::MachineModel model;
  model.sessions = {{0, WTSDisconnected, u"Services", false, 0},
                    {1, WTSActive, u"Console", true, 0},
                    {2, WTSActive, u"RDP-Tcp#0", true, kNobody}};
  model.processes = {{kNobodyShell, 0, 2, kNobody, kNobody, u"C:\\Windows\\explorer.exe"},
                     {GetCurrentProcessId(), 0, 1, 0, 0, u"C:\\Windows\\System32\\spoolsv.exe"}};
  ztp_platform::SetMachineModel(model);
  SuiteMachine::SetDword(SwitchesKey(u"S-1-5-21-0-0-0-65534"), u"FileName_NeedReport", 0);
  SuiteMachine::SetDword(SwitchesKey(u"S-1-5-18"), u"SystemInfo_NeedReport", 0);
  GUID marker{};
  StartUsageReport(&marker, u"Memo.txt", u"notepad.exe", u"start", kNobodyShell);
  EXPECT_EQ(Sent(0).second,
            "click=start&appname=notepad.exe&sysinfo_version=Windows 10 Pro 6.3  (Build: 19045)&sysinfo_bit=64"
            "&version=1.0.1.0");
  StartUsageReport(&marker, u"Memo.txt", u"notepad.exe", u"start", GetCurrentProcessId());
  EXPECT_EQ(Sent(1).second, "click=start&filename=Memo.txt&appname=notepad.exe&version=1.0.1.0");
}

}  // namespace
