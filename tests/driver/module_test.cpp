// The driver's module in this process, loaded and played by the print
// engine as GDI does: its start-up fails without its lock, the end of one
// job leaves the viewer starts of the others alone, and a driver that is
// unloaded while a viewer start waits starts no viewer.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "engine.h"
#include "job.h"
#include "tests/support/suite_machine.h"
#include "ztp_platform_desktop.h"
#include "ztp_platform_settings.h"

namespace {

using ztp_test::SuiteMachine;

const std::u16string kModule = ztp_platform::WindowsPathOf(ZTP_DRIVER_MODULE);

TEST(DriverModule, ALockThatCannotBeMadeFailsTheLoad) {
  ztp_platform::FailCriticalSectionInitializations(1);
  std::string error;
  EXPECT_EQ(ztp_gdi::DriverModule::Load(ZTP_DRIVER_MODULE, &error), nullptr);
  EXPECT_NE(error.find("its entry point refused to start it"), std::string::npos) << error;
  EXPECT_EQ(GetModuleHandleW(kModule.c_str()), nullptr);

  HMODULE module = LoadLibraryW(kModule.c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(kModule.c_str()), nullptr);
}

// Jobs of the suite one after another in one process: the end of the
// second does not cancel the viewer start of the first.
TEST(DriverModule, EachJobOfTheProcessOpensItsViewer) {
  SuiteMachine machine(ZTP_SUITE_PROGRAM);
  machine.InstallSuite();
  HANDLE suite = CreateEventW(nullptr, TRUE, FALSE, u"_ZOVUVUD_EVENT_QOR_");
  ASSERT_NE(suite, nullptr);
  const std::string first = machine.File("First.pdf"), second = machine.File("Second.pdf");
  ASSERT_TRUE(ztp_platform::ScriptDesktop(1, {"save " + SuiteMachine::Utf8(SuiteMachine::Windows(first)),
                                              "save " + SuiteMachine::Utf8(SuiteMachine::Windows(second))}));
  std::string error;
  auto module = ztp_gdi::DriverModule::Load(ZTP_DRIVER_MODULE, &error);
  ASSERT_TRUE(module) << error;
  for (const char* name : {"First.txt", "Second.txt"}) {
    const std::string text = std::string(R"({"document": ")") + name + R"(", "pages": [{"ops": []}]})";
    const ztp_gdi::Job job = ztp_gdi::ParseJob(text, "job.json", machine.folder());
    ztp_gdi::PlayOptions options;
    options.documentName = job.document;
    const auto played = ztp_gdi::PlayJob(*module, job, options);
    ASSERT_TRUE(played.ok) << played.message;
  }
  machine.WaitForRecords(2);
  std::set<std::string> opened;
  for (const auto& record : machine.RecordsOf("davera.exe")) opened.insert(record["arguments"][1]);
  EXPECT_EQ(opened, (std::set<std::string>{SuiteMachine::Utf8(SuiteMachine::Windows(first)),
                                           SuiteMachine::Utf8(SuiteMachine::Windows(second))}));
  CloseHandle(suite);
}

// A job of the suite whose viewer start is still waiting when GDI disables
// and unloads the driver: the wait is cut short, no viewer starts, and the
// module is gone when the unload returns.
TEST(DriverModule, UnloadingDuringTheViewersWaitStartsNothing) {
  SuiteMachine machine(ZTP_SUITE_PROGRAM);
  machine.InstallSuite();
  HANDLE suite = CreateEventW(nullptr, TRUE, FALSE, u"_ZOVUVUD_EVENT_QOR_");
  ASSERT_NE(suite, nullptr);
  const std::string chosen = machine.File("Chosen.pdf");
  ASSERT_TRUE(ztp_platform::ScriptDesktop(1, {"save " + SuiteMachine::Utf8(SuiteMachine::Windows(chosen))}));

  std::string error;
  auto module = ztp_gdi::DriverModule::Load(ZTP_DRIVER_MODULE, &error);
  ASSERT_TRUE(module) << error;
  const ztp_gdi::Job job = ztp_gdi::ParseJob(R"({"document": "Memo.txt", "pages": [{"ops": []}]})", "job.json",
                                             machine.folder());
  ztp_gdi::PlayOptions options;
  options.documentName = job.document;
  const auto played = ztp_gdi::PlayJob(*module, job, options);
  ASSERT_TRUE(played.ok) << played.message;
  module.reset();
  EXPECT_EQ(GetModuleHandleW(kModule.c_str()), nullptr);
  EXPECT_TRUE(ztp_test::ReadersAccept(chosen));

  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(machine.RecordsOf("davera.exe").empty());
  CloseHandle(suite);
}

}  // namespace
