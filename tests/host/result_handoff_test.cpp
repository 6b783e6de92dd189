// The finished file's hand-off: the viewer two seconds after the job with
// the path as its one argument (or not at all: the printer key forbids it,
// the module is unloaded during the wait, the path cannot be one argument),
// the cloud service at once with the path in Base64, nothing for a path given
// after ":"; both as the printing user. The suite's programs are the
// stand-in that records how it was started.
#include "host/result_handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "host/thread_table.h"
#include "tests/support/program_copy.h"
#include "tests/support/suite_machine.h"
#include "wtsapi32.h"
#include "ztp_platform_sessions.h"

namespace {

using Clock = std::chrono::steady_clock;
using ztp_test::SuiteMachine;
using PdfShell::ThreadTable;

const std::u16string kPrinterKey = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Duv\\QOR";

char16_t* HeapCopy(const std::u16string& text) {
  auto* copy = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, MAX_PATH * sizeof(char16_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

// Waits until the table is empty (the threads took themselves out).
bool TableEmpties() {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (ThreadTable::Count() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ThreadTable::Count() == 0;
}

class ResultHandoff : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PdfShell::InitThreadTableLock()); }  // as the module's entry does
  void TearDown() override {
    ThreadTable::Shutdown();
    ztp_platform::UseThisMachine();
  }
  SuiteMachine machine_{ZTP_SUITE_PROGRAM};
  const std::string root_ = machine_.InstallSuite();
  const std::string viewer_ = SuiteMachine::Utf8(SuiteMachine::Windows(root_ + "/corvale/davera.exe"));
};

TEST_F(ResultHandoff, TheViewerStartsTwoSecondsLaterWithThePathAsItsOnlyArgument) {
  const auto start = Clock::now();
  ASSERT_TRUE(OpenResultInViewer(u"C:\\out\\Chosen Name.pdf", GetCurrentProcessId()));
  ASSERT_TRUE(OpenResultInViewer(u"C:\\out\\plain.pdf", GetCurrentProcessId()));
  EXPECT_EQ(ThreadTable::Count(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(machine_.Records().empty());

  auto records = machine_.WaitForRecords(2);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
  ASSERT_EQ(records.size(), 2u);
  if (records[0]["arguments"][1] != "C:\\out\\Chosen Name.pdf") std::swap(records[0], records[1]);
  EXPECT_EQ(records[0]["program"], "davera.exe");
  EXPECT_EQ(records[0]["commandLine"], "\"" + viewer_ + "\" \"C:\\out\\Chosen Name.pdf\"");
  EXPECT_EQ(records[0]["arguments"], (nlohmann::json{viewer_, "C:\\out\\Chosen Name.pdf"}));
  EXPECT_EQ(records[1]["commandLine"], "\"" + viewer_ + "\" C:\\out\\plain.pdf");
  EXPECT_EQ(records[1]["arguments"].size(), 2u);
  EXPECT_EQ(records[1]["uid"], ::geteuid());
  EXPECT_EQ(records[1]["handles"].size(), 0u);
  EXPECT_TRUE(TableEmpties());
}

// The drain of an unloading module wakes the waiting threads, which start
// nothing; a job after that is opened as usual. A forbidding printer key starts no
// thread at all.
TEST_F(ResultHandoff, TheDrainOrThePrinterKeyStartsNoViewer) {
  ASSERT_TRUE(OpenResultInViewer(u"C:\\out\\first.pdf", GetCurrentProcessId()));
  ASSERT_TRUE(OpenResultInViewer(u"C:\\out\\second.pdf", GetCurrentProcessId()));
  const auto start = Clock::now();
  ThreadTable::Shutdown();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(ThreadTable::Count(), 0u);

  SuiteMachine::SetDword(kPrinterKey, u"DisableAutoOpenPdf", 1);
  ASSERT_TRUE(OpenResultInViewer(u"C:\\out\\forbidden.pdf", GetCurrentProcessId()));
  EXPECT_EQ(ThreadTable::Count(), 0u);
  SuiteMachine::SetDword(kPrinterKey, u"DisableAutoOpenPdf", 0);
  ASSERT_TRUE(OpenResultInViewer(u"C:\\out\\later.pdf", GetCurrentProcessId()));
  EXPECT_EQ(ThreadTable::Count(), 1u);

  machine_.WaitForRecords(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto records = machine_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["arguments"][1], "C:\\out\\later.pdf");
}

// A path that could not reach the viewer as one argument is not handed on;
// the debugger is told.
TEST_F(ResultHandoff, APathThatCannotBeOneArgumentIsNotHandedOn) {
  const std::u16string roomless = u"C:\\a b\\" + std::u16string(247, u'x') + u".pdf";  // 258: no room for quotes
  const struct {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {roomless, ERROR_FILENAME_EXCED_RANGE},
      {u"C:\\" + std::u16string(260, u'x'), ERROR_FILENAME_EXCED_RANGE},
      {u"C:\\out\\a\" \"b.pdf", ERROR_BAD_PATHNAME},
      {u"C:\\out\\a\tb.pdf", ERROR_BAD_PATHNAME},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(OpenResultInViewer(c.path.c_str(), GetCurrentProcessId()));
    EXPECT_EQ(GetLastError(), c.error);
  }
  testing::internal::CaptureStderr();
  OpenFinishedPdf(0, 1, HeapCopy(roomless), GetCurrentProcessId());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "打开 " + SuiteMachine::Utf8(roomless) + " 失败。Errno: 206\n");
  EXPECT_EQ(ThreadTable::Count(), 0u);

  // Without the module's lock no thread is registered.
  PdfShell::DeleteThreadTableLock();
  EXPECT_FALSE(OpenResultInViewer(u"C:\\out\\a.pdf", GetCurrentProcessId()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  ASSERT_TRUE(PdfShell::InitThreadTableLock());
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_TRUE(machine_.Records().empty());
}

// The viewer's program is one argument whatever white space its root holds.
TEST(ViewerCommandLine, TheProgramIsQuotedWhenItHoldsWhiteSpace) {
  const struct {
    const char16_t* root;
    bool built;
    std::u16string line;
  } cases[] = {
      {u"C:\\Suite", true, u"C:\\Suite\\corvale\\davera.exe C:\\a.pdf"},
      {u"C:\\My Suite", true, u"\"C:\\My Suite\\corvale\\davera.exe\" C:\\a.pdf"},
      {u"C:\\Suite\tx", true, u"\"C:\\Suite\tx\\corvale\\davera.exe\" C:\\a.pdf"},
      {u"C:\\Suite\nx", true, u"\"C:\\Suite\nx\\corvale\\davera.exe\" C:\\a.pdf"},
      {u"C:\\Su\"ite", false, u""},
  };
  for (const auto& c : cases) {
    std::u16string line;
    EXPECT_EQ(BuildViewerCommandLine(c.root, u"C:\\a.pdf", &line), c.built) << SuiteMachine::Utf8(c.root);
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(ResultHandoff, TheCloudServiceGetsTheFileOnceInBase64) {
  const std::u16string path = u"C:\\临时\\报告 1.pdf";
  OpenFinishedPdf(0, 0, HeapCopy(path), GetCurrentProcessId());
  const auto records = machine_.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  const std::string folder = SuiteMachine::Utf8(SuiteMachine::Windows(root_ + "/corvale"));
  const auto& arguments = records[0]["arguments"];
  ASSERT_EQ(arguments.size(), 8u);
  EXPECT_EQ(arguments[0], folder + "\\varuzoruroz.exe");
  EXPECT_EQ(arguments[3], folder + "\\qorcloudsvrimp.dll");
  const std::string parameters = arguments[5].get<std::string>().substr(std::strlen("/app_params="));
  EXPECT_EQ(SuiteMachine::DecodeBase64(parameters), "\"/file=" + SuiteMachine::Utf8(path) + "\" /isFromQor=1");
  EXPECT_EQ(records[0]["commandLine"], "\"" + folder + "\\varuzoruroz.exe\" Run /InstanceId:VarUzoruRoz \"" + folder +
                                           "\\qorcloudsvrimp.dll\" /run_ztprinter /app_params=" + parameters +
                                           " /src=ztpdrv /start_from=ztpdrv");
  EXPECT_EQ(parameters.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);

  // A path given after ":" goes to neither program; a cloud service whose
  // folder is not known is not looked for elsewhere.
  OpenFinishedPdf(1, 0, HeapCopy(path), GetCurrentProcessId());
  OpenFinishedPdf(1, 1, HeapCopy(path), GetCurrentProcessId());
  EXPECT_EQ(ThreadTable::Count(), 0u);
  HKEY common = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Verezi\\6.0\\Common", 0, KEY_ALL_ACCESS, &common),
            ERROR_SUCCESS);
  RegDeleteValueW(common, u"InstallRoot");
  RegCloseKey(common);
  OpenFinishedPdf(0, 0, HeapCopy(path), GetCurrentProcessId());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(machine_.Records().size(), 1u);
}

// The drain takes the smallest handle first; it waits for a thread that
// does not wake at most a second, and does not hold the lock meanwhile.
TEST(ThreadTable, TheDrainsOrderBoundAndLock) {
  ASSERT_TRUE(PdfShell::InitThreadTableLock());
  for (uintptr_t value : {0x30, 0x10, 0x20}) ASSERT_TRUE(ThreadTable::Insert(reinterpret_cast<HANDLE>(value)));
  EXPECT_EQ(ThreadTable::PopFirst(), reinterpret_cast<HANDLE>(0x10));
  EXPECT_EQ(ThreadTable::PopFirst(), reinterpret_cast<HANDLE>(0x20));
  EXPECT_EQ(ThreadTable::PopFirst(), reinterpret_cast<HANDLE>(0x30));
  EXPECT_EQ(ThreadTable::PopFirst(), nullptr);

  // A thread that sleeps without being alertable, and takes the lock while
  // the drain waits for it.
  static std::atomic<bool> tookLock{false};
  auto stubborn = [](void*) -> DWORD {
    Sleep(300);
    ThreadTable::Count();
    tookLock = true;
    Sleep(2000);
    return 0;
  };
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, stubborn, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  HANDLE mine = OpenThread(SYNCHRONIZE, FALSE, id);
  ASSERT_TRUE(ThreadTable::Insert(thread));
  const auto start = Clock::now();
  ThreadTable::Shutdown();  // closes thread
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::milliseconds(1900));
  EXPECT_TRUE(tookLock);
  EXPECT_EQ(WaitForSingleObject(mine, 5000), WAIT_OBJECT_0);
  CloseHandle(mine);
}

// A thread's exit step takes out and closes only its own entry: the value
// of a handle the drain closed can name a newer thread (Windows reuses
// handle values), whose entry and handle stay.
TEST(ThreadTable, OnlyItsOwnThreadTakesAnEntryOut) {
  ASSERT_TRUE(PdfShell::InitThreadTableLock());
  static std::atomic<HANDLE> own{nullptr};
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto exitStep = [](void* event) -> DWORD {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    ThreadTable::RemoveThread(own.load());
    return 0;
  };
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, exitStep, go, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  own = thread;
  HANDLE mine = OpenThread(SYNCHRONIZE, FALSE, id);
  ASSERT_TRUE(ThreadTable::Insert(thread));
  ResumeThread(thread);

  ThreadTable::RemoveThread(thread);  // not this thread's entry
  EXPECT_EQ(ThreadTable::Count(), 1u);
  EXPECT_EQ(GetThreadId(thread), id);  // still open

  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(mine, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(ThreadTable::Count(), 0u);
  EXPECT_EQ(GetThreadId(thread), 0u);  // closed by its own exit step
  CloseHandle(mine);
  CloseHandle(go);
}

// From a service's session, both programs run as the printing session's
// user, from the folder the machine's keys name (not the one the user's
// hive names).
TEST_F(ResultHandoff, TheProgramsRunAsThePrintingUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (another user's token)";
  constexpr uint32_t kNobody = 65534;
  constexpr DWORD kNobodyShell = 4000002;
  ztp_platform::MachineModel model;
  model.sessions = {{0, WTSDisconnected, u"Services", false, 0}, {2, WTSActive, u"RDP-Tcp#0", true, kNobody}};
  model.processes = {{kNobodyShell, 0, 2, kNobody, kNobody, u"C:\\Windows\\explorer.exe"},
                     {GetCurrentProcessId(), 0, 0, ::getuid(), ::getgid(), u"C:\\Windows\\System32\\spoolsv.exe"}};
  ztp_platform::SetMachineModel(model);
  // nobody writes the log and reaches the programs.
  ASSERT_EQ(::chmod(machine_.folder().c_str(), 0755), 0);
  ztp_test::WriteFileBytes(machine_.File("programs.log"), "");
  ASSERT_EQ(::chmod(machine_.File("programs.log").c_str(), 0666), 0);
  ztp_test::ProgramCopy program(ZTP_SUITE_PROGRAM, ZTP_PLATFORM_LIBRARY);  // nobody may not reach the build
  ASSERT_FALSE(program.path().empty());
  machine_.UseProgram(program.path());
  machine_.Install("Own Root/corvale/varuzoruroz.exe");
  SuiteMachine::SetString(u"HKEY_USERS\\S-1-5-21-0-0-0-65534\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot",
                          SuiteMachine::Windows(machine_.File("Own Root")));

  OpenFinishedPdf(0, 0, HeapCopy(u"C:\\out\\a.pdf"), kNobodyShell);
  ASSERT_TRUE(OpenResultInViewer(u"C:\\out\\b.pdf", kNobodyShell));
  const auto records = machine_.WaitForRecords(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["program"], "varuzoruroz.exe");
  EXPECT_EQ(records[0]["arguments"][0], SuiteMachine::Utf8(SuiteMachine::Windows(root_)) + "\\corvale\\varuzoruroz.exe");
  EXPECT_EQ(records[1]["program"], "davera.exe");
  for (const auto& record : records) EXPECT_EQ(record["uid"], kNobody);
}

}  // namespace
