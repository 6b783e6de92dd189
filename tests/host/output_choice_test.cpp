// The output path of a job: after a colon, from the save dialog that
// rundll32 runs in the user's session, or on the user's Desktop.
#include "host/output_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/registry_access.h"
#include "host/system_path.h"
#include "tests/support/temp_dir.h"
#include "text/text_conv.h"
#include "ztp_platform_desktop.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_security.h"
#include "ztp_platform_settings.h"

namespace {

using nlohmann::json;
using ztp_platform::Utf8ToWide;
using ztp_platform::WindowsPathOf;

constexpr DWORD kSession = 1;  // this process's, and its dialogs'
using Request = BOOL (*)(DWORD, const char16_t*, char16_t*, u32*);

std::string Utf8(const std::u16string& text) { return WideStringToUtf8(text); }

std::u16string OwnSid() {
  return geteuid() == 0 ? u"S-1-5-18" : Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(geteuid()));
}

class OutputPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ztp_platform::SetMachineFolder(dir_.path()));
    HMODULE module = LoadLibraryW(WindowsPathOf(ZTP_REQUEST_MODULE).c_str());
    ASSERT_NE(module, nullptr);
    request_ = reinterpret_cast<Request>(reinterpret_cast<void*>(GetProcAddress(module, "TestRequestOutputPath")));
    ASSERT_NE(request_, nullptr);
    std::system(("mkdir -p '" + dir_.File("Desktop") + "'").c_str());
    SetDesktop(WindowsPathOf(dir_.File("Desktop")));
  }
  void TearDown() override {
    ztp_platform::SetAnsiCodePage(1252);
    ztp_platform::SetMachineFolder("");
  }

  static void SetDesktop(const std::u16string& desktop) {
    const std::u16string key =
        u"HKEY_USERS\\" + OwnSid() + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    HKEY k = CreateRegistryKeyByPath(key.c_str(), KEY_WRITE, nullptr);
    ASSERT_NE(k, nullptr);
    RegSetValueExW(k, u"Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(desktop.c_str()),
                   static_cast<DWORD>((desktop.size() + 1) * 2));
    RegCloseKey(k);
  }
  std::string Windows(const std::string& name) const { return Utf8(WindowsPathOf(dir_.File(name))); }
  static std::vector<json> Log() {
    std::vector<json> lines;
    for (const std::string& line : ztp_platform::DesktopLog(kSession)) lines.push_back(json::parse(line));
    return lines;
  }

  ztp_test::TempDir dir_;
  Request request_ = nullptr;
};

TEST_F(OutputPath, ANameAfterAColonIsThePath) {
  struct Case {
    std::u16string name;
    BOOL result;
    std::u16string path;
    DWORD error;
  };
  const Case cases[] = {
      {u":C:\\out\\a.pdf", TRUE, u"C:\\out\\a.pdf", 0},
      {u":\\\\server\\share\\a.pdf", TRUE, u"\\\\server\\share\\a.pdf", 0},
      {u":C:\\" + std::u16string(256, u'a'), TRUE, u"C:\\" + std::u16string(256, u'a'), 0},  // 259 fit
      {u":C:\\" + std::u16string(257, u'a'), FALSE, u"", ERROR_FILENAME_EXCED_RANGE},
      {u":C:\\" + std::u16string(5000, u'a'), FALSE, u"", ERROR_FILENAME_EXCED_RANGE},  // read no further
      {u":out\\a.pdf", FALSE, u"", ERROR_BAD_PATHNAME},
      {u":\\\\.\\pipe\\a", FALSE, u"", ERROR_BAD_PATHNAME},
  };
  for (const Case& c : cases) {
    char16_t path[MAX_PATH] = u"junk";
    u32 given = 7;
    EXPECT_EQ(request_(GetCurrentProcessId(), c.name.c_str(), path, &given), c.result) << Utf8(c.name);
    EXPECT_EQ(std::u16string(path), c.path);
    EXPECT_EQ(given, 1u);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_TRUE(Log().empty());  // no dialog
}

TEST_F(OutputPath, TheDialogsOutcomeDecides) {
  std::fclose(std::fopen(dir_.File("Desktop/QORExplortToPDF.pdf").c_str(), "w"));
  const std::string chosen = Windows("chosen.pdf");
  const std::string desktopFile = Windows("Desktop/QORExplortToPDF (2).pdf");
  struct Case {
    std::vector<std::string> answers;
    BOOL result;
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {{"save " + chosen}, TRUE, chosen, 0},
      {{"cancel"}, FALSE, "", ERROR_CANCELLED},
      {{}, FALSE, "", ERROR_CANCELLED},                // the dialog was closed
      {{"save-error 0x3003"}, TRUE, desktopFile, 0},  // exit code 1
      {{"crash"}, TRUE, desktopFile, 0},              // killed
      {{"save relative"}, TRUE, desktopFile, 0},      // not a full path
  };
  for (const Case& c : cases) {
    ztp_platform::ClearDesktop(kSession);
    ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, c.answers));
    char16_t path[MAX_PATH] = u"junk";
    u32 given = 1;  // a ":" job before on the same device
    EXPECT_EQ(request_(GetCurrentProcessId(), u"C:\\docs\\Report.docx", path, &given), c.result)
        << c.answers.size();
    EXPECT_EQ(Utf8(path), c.path);
    EXPECT_EQ(given, 0u);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0]["lpstrFile"], "Report.pdf");
    // The Desktop file is made for the job, empty; here it goes again.
    if (c.path == desktopFile) {
      EXPECT_EQ(std::filesystem::file_size(dir_.File("Desktop/QORExplortToPDF (2).pdf")), 0u);
      std::filesystem::remove(dir_.File("Desktop/QORExplortToPDF (2).pdf"));
    }
  }
}

// Jobs whose dialogs fail at the same time each get a Desktop file of their
// own: a name another job took between the look and the create is passed
// over for the next free one.
TEST_F(OutputPath, JobsAtOnceGetDesktopFilesOfTheirOwn) {
  constexpr int kJobs = 8;
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, std::vector<std::string>(kJobs, "save-error 1")));
  std::vector<std::string> paths(kJobs);
  std::vector<std::thread> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.emplace_back([&, i] {
      char16_t path[MAX_PATH];
      u32 given = 0;
      if (request_(GetCurrentProcessId(), u"doc", path, &given)) paths[i] = Utf8(path);
    });
  }
  for (std::thread& job : jobs) job.join();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(distinct.count(""), 0u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.File("Desktop"))) files += entry.is_regular_file();
  EXPECT_EQ(files, static_cast<size_t>(kJobs));
}

TEST_F(OutputPath, TheDialogsCommandLineAndItsOneHandle) {
  char16_t path[MAX_PATH];
  u32 given = 0;
  char16_t module[MAX_PATH];
  GetModuleFileNameW(GetModuleHandleW(WindowsPathOf(ZTP_REQUEST_MODULE).c_str()), module, MAX_PATH);
  for (DWORD pid : {GetCurrentProcessId(), 1u}) {
    ztp_platform::ClearDesktop(kSession);
    EXPECT_FALSE(request_(pid, u"doc", path, &given));
    const json dialog = Log().at(0);
    ASSERT_EQ(dialog["inheritedHandles"].size(), 1u);
    char expected[128];
    std::snprintf(expected, sizeof expected, "' 0x%08X 520 0x%08X %u",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(path)),
                  dialog["inheritedHandles"][0].get<unsigned>(), pid == 1 ? 4294967295u : pid);
    EXPECT_EQ(dialog["commandLine"], "C:\\Windows\\System32\\Rundll32.exe \"" + Utf8(module) + "\",_Spl64Cast '" +
                                         Utf8(kSaveDialogMarker) + expected);
  }
  // A document name of 260 units or more reaches the dialog whole up to
  // where the block keeps its terminator.
  ztp_platform::ClearDesktop(kSession);
  EXPECT_FALSE(request_(GetCurrentProcessId(), std::u16string(300, u'd').c_str(), path, &given));
  const std::string proposed = Log().at(0)["lpstrFile"];
  EXPECT_EQ(proposed.substr(0, 250), std::string(250, 'd'));
  EXPECT_LT(proposed.size(), 260u);
  // Characters outside the BMP are cut whole, in the block and in the
  // dialog's file name: 130 of them are 260 units.
  std::u16string emoji;
  for (int i = 0; i < 130; ++i) emoji += u"\U0001F600";
  ztp_platform::ClearDesktop(kSession);
  EXPECT_FALSE(request_(GetCurrentProcessId(), emoji.c_str(), path, &given));
  std::string whole;
  for (int i = 0; i < 127; ++i) whole += "\xF0\x9F\x98\x80";
  EXPECT_EQ(Log().at(0)["lpstrFile"], whole + ".pdf");

  // A line longer than 1024 characters is not run.
  std::u16string line;
  const std::u16string longModule = u"C:\\" + std::u16string(1000, u'm') + u".so";
  EXPECT_FALSE(BuildSaveDialogCommandLine(u"C:\\Windows\\System32\\Rundll32.exe", longModule.c_str(), path,
                                          reinterpret_cast<HANDLE>(0x44), 4, &line));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  EXPECT_TRUE(BuildSaveDialogCommandLine(u"C:\\Windows\\System32\\Rundll32.exe", std::u16string(900, u'm').c_str(),
                                         path, reinterpret_cast<HANDLE>(0x44), 4, &line));
}

TEST_F(OutputPath, TheBlockIsTheSystemsAndTheUsersOnly) {
  PSID user = GetSessionUserSid();
  ASSERT_NE(user, nullptr);
  HANDLE block = CreatePathBlock(user);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ztp_platform::ObjectSecurityText(block),
            u"D:(A;;0x10000000;;;S-1-5-18)(A;;0x6;;;" + OwnSid() + u")");
  CloseHandle(block);
  HeapFree(GetProcessHeap(), 0, user);
  EXPECT_EQ(CreatePathBlock(nullptr), nullptr);
}

TEST_F(OutputPath, TheDesktopFileUnderEitherCodePage) {
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"save-error 1"}));
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  char16_t path[MAX_PATH];
  u32 given = 0;
  ASSERT_TRUE(request_(GetCurrentProcessId(), u"doc", path, &given));
  EXPECT_EQ(Utf8(path), Windows("Desktop/QOR导出为PDF.pdf"));
  // Without a Desktop there is no path at all.
  ASSERT_TRUE(ztp_platform::ScriptDesktop(kSession, {"save-error 1"}));
  RegDeleteTreeW(HKEY_USERS, OwnSid().c_str());
  EXPECT_FALSE(request_(GetCurrentProcessId(), u"doc", path, &given));
  EXPECT_EQ(path[0], 0);
}

TEST(OutputPaths, OnlyFullPathsAreAccepted) {
  struct Case {
    const char16_t* path;
    bool accepted;
  };
  const Case cases[] = {
      {u"C:\\out\\a.pdf", true},      {u"c:/out/a.pdf", true},        {u"\\\\server\\share\\a.pdf", true},
      {u"\\\\?\\C:\\a.pdf", true},    {u"/tmp/a.pdf", true},          {u"C:a.pdf", false},
      {u"a.pdf", false},              {u"\\a.pdf", false},            {u"..\\a.pdf", false},
      {u"\\\\.\\pipe\\a", false},     {u"\\\\?\\pipe\\a", false},     {u"\\\\server", false},
      {u"\\\\server\\", false},       {u"\\\\\\a.pdf", false},        {u"//server/share", false},
      {u"", false},                   {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFullPath(c.path), c.accepted) << (c.path ? Utf8(c.path) : "null");
}

}  // namespace
