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

}  // namespace
