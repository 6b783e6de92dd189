// rundll32 and the stand-in of the suite's programs, started as the system
// starts them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_desktop.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

namespace {

using nlohmann::json;
using ztp_platform::WindowsPathOf;

class PlatformPrograms : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ztp_platform::SetMachineFolder(dir_.path())); }
  void TearDown() override { ztp_platform::SetMachineFolder(""); }

  // Runs the command line to its end; its whole exit code.
  static DWORD Run(std::u16string line, const std::vector<HANDLE>& inherit = {},
                   const char16_t* directory = nullptr) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    std::vector<unsigned char> storage;
    DWORD flags = 0;
    if (!inherit.empty()) {
      SIZE_T size = 0;
      InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      storage.resize(size);
      startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
      InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
      UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                const_cast<HANDLE*>(inherit.data()), inherit.size() * sizeof(HANDLE), nullptr,
                                nullptr);
      flags = EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, !inherit.empty(), flags, nullptr, directory,
                        &startup.StartupInfo, &info)) {
      ADD_FAILURE() << "not started: " << GetLastError();
      return 0xFFFFFFFF;
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }

  ztp_test::TempDir dir_;
};

const std::u16string kRundll32 = u"C:\\Windows\\System32\\Rundll32.exe";

TEST_F(PlatformPrograms, Rundll32CallsTheEntryWithTheRestOfTheLine) {
  const std::u16string module = WindowsPathOf(ZTP_TEST_ENTRIES);
  EXPECT_EQ(Run(kRundll32 + u" \"" + module + u"\",RecordArguments 1639 'MARKER'  0x0012FF00 520"), 1639u);
  EXPECT_EQ(ztp_test::ReadFileBytes(dir_.File("entry.txt")), "1639 'MARKER'  0x0012FF00 520|1|1|10");
  // An entry that returns ends the process with 0.
  EXPECT_EQ(Run(kRundll32 + u" " + module + u",RecordArguments 0"), 0u);

  // What cannot be found is reported, and ends the process with its error.
  EXPECT_EQ(Run(kRundll32 + u" C:\\missing.so,RecordArguments 1"), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(Run(kRundll32 + u" \"" + module + u"\",Missing 1"), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  const auto log = ztp_platform::DesktopLog(1);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(json::parse(log[1])["lpCaption"], "RunDLL");
}

TEST_F(PlatformPrograms, TheSuitesProgramsRecordHowTheyWereStarted) {
  const std::string viewer = dir_.File("davera.exe");
  ASSERT_EQ(symlink(ZTP_SUITE_PROGRAM, viewer.c_str()), 0);
  HANDLE block = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 520, nullptr);
  ASSERT_NE(block, nullptr);
  auto* view = static_cast<char16_t*>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, 0));
  std::memcpy(view, u"C:\\out\\a.pdf", 26);
  UnmapViewOfFile(view);
  const std::u16string folder = WindowsPathOf(dir_.path());
  const std::u16string line = u"\"" + WindowsPathOf(viewer) + u"\" -open \"C:\\out\\a b.pdf\"";
  EXPECT_EQ(Run(line, {block}, folder.c_str()), 0u);
  CloseHandle(block);

  const json record = json::parse(ztp_test::ReadFileBytes(dir_.File("programs.log")));
  EXPECT_EQ(record["program"], "davera.exe");
  EXPECT_EQ(record["commandLine"], ztp_platform::WideToUtf8(line.data(), line.size()));
  EXPECT_EQ(record["arguments"][1], "-open");
  EXPECT_EQ(record["arguments"][2], "C:\\out\\a b.pdf");
  EXPECT_EQ(record["folder"], ztp_platform::WideToUtf8(folder.data(), folder.size()));
  EXPECT_EQ(record["uid"], geteuid());
  EXPECT_EQ(record["session"], 1);
  ASSERT_EQ(record["handles"].size(), 1u);
  EXPECT_EQ(record["handles"][0]["value"], reinterpret_cast<uintptr_t>(block));
  EXPECT_EQ(record["handles"][0]["kind"], "mapping");
  EXPECT_EQ(record["handles"][0]["text"], "C:\\out\\a.pdf");
}

// reg.exe sets, reads and removes values of the machine's registry.
TEST_F(PlatformPrograms, RegSetsReadsAndRemovesValues) {
  const std::u16string reg = u"C:\\Windows\\System32\\reg.exe ";
  const std::u16string key = u"\"HKLM\\Software\\Velmora\\Verezi\\6.0\\Common\" ";
  EXPECT_EQ(Run(reg + u"add " + key + u"/v InstallRoot /t REG_SZ /d \"C:\\Suite Root\" /f"), 0u);
  EXPECT_EQ(Run(reg + u"add HKLM\\SOFTWARE\\Velmora\\Duv\\QOR /v DisableAutoOpenPdf /t REG_DWORD /d 0x1 /f"), 0u);
  EXPECT_EQ(Run(reg + u"add HKLM\\SOFTWARE\\Velmora\\Duv\\QOR /v Bad /t REG_DWORD /d x1"), 1u);

  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Verezi\\6.0\\Common", 0, KEY_READ, &opened),
            ERROR_SUCCESS);
  char16_t root[MAX_PATH] = {};
  DWORD type = 0, size = sizeof root;
  EXPECT_EQ(RegQueryValueExW(opened, u"InstallRoot", nullptr, &type, reinterpret_cast<BYTE*>(root), &size),
            ERROR_SUCCESS);
  RegCloseKey(opened);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(root), u"C:\\Suite Root");
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora\\Duv\\QOR", 0, KEY_READ, &opened), ERROR_SUCCESS);
  DWORD disabled = 0;
  size = sizeof disabled;
  EXPECT_EQ(RegQueryValueExW(opened, u"DisableAutoOpenPdf", nullptr, &type, reinterpret_cast<BYTE*>(&disabled), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(disabled, 1u);
  RegCloseKey(opened);

  EXPECT_EQ(Run(reg + u"query " + key + u"/v InstallRoot"), 0u);
  EXPECT_EQ(Run(reg + u"delete " + key + u"/v InstallRoot /f"), 0u);
  EXPECT_EQ(Run(reg + u"query " + key + u"/v InstallRoot"), 1u);
}

}  // namespace
