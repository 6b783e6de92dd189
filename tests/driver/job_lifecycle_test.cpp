// A job's life on a device, driven entry by entry as GDI drives it: where
// its file goes, its pages and bands, its end (printed, aborted, failed, or
// never ended), the progress window's thread and what host integration is
// asked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "driver/host_services.h"
#include "driver/job_drawing_state.h"
#include "driver/output_file.h"
#include "driver/pdf_output.h"
#include "tests/driver/test_device.h"
#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "winuser.h"
#include "wtsapi32.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_sessions.h"
#include "ztp_platform_settings.h"

namespace {

using ztp_test::EmptyDevmode;
using ztp_test::TempDir;
using ztp_test::TestDevice;

std::u16string Wide(const std::string& text) { return ztp_platform::Utf8ToWide(text); }
std::string Narrow(const char16_t* text) { return ztp_platform::WideToUtf8(text, ztp_platform::WideLength(text)); }

const HWND kWindow = reinterpret_cast<HWND>(0x5150);

// Host services that write down what they are asked, and whose progress
// window can misbehave.
class RecordingServices final : public JobHostServices {
 public:
  enum class Window { kNone, kShown, kEndsUnannounced, kIgnoresFirstQuit };

  bool IsSuiteJob() override { return suiteJob; }
  BOOL RequestOutputPath(DWORD pid, const char16_t* name, char16_t* path, u32* pathGiven) override {
    if (cancelDialog && name[0] != u':') {
      calls.push_back("dialog");
      SetLastError(ERROR_CANCELLED);
      return FALSE;
    }
    if (!dialogAnswer.empty() && name[0] != u':') {
      calls.push_back("dialog");
      std::copy(dialogAnswer.begin(), dialogAnswer.end() + 1, path);
      *pathGiven = 0;
      return TRUE;
    }
    return GetDriverHostServices()->RequestOutputPath(pid, name, path, pathGiven);
  }
  void StartUsageReport(GUID* marker, const char16_t*, const char16_t*, const char16_t* click) override {
    calls.push_back("report " + Narrow(click));
    marker->Data1 = 1;
  }
  BOOL ReportJobEnd(GUID* marker, BOOL ended) override {
    calls.push_back(std::string("end ") + (ended ? "done" : "not done") + (marker->Data1 ? "" : " (no marker)"));
    marker->Data1 = 0;
    return TRUE;
  }
  void ReportFontEmbedding(const char16_t* value) override { calls.push_back("fonts " + Narrow(value)); }
  DWORD RunProgressWindow(ProgressStartBlock* start) override {
    ++threads;
    if (window == Window::kEndsUnannounced) return 1;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    *start->window = window == Window::kNone ? nullptr : kWindow;
    SetEvent(start->started);
    int quits = 0;
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got < 0) break;
      if (got == 0 && !(window == Window::kIgnoresFirstQuit && quits++ == 0)) break;
    }
    return 0;
  }
  void SetProgressText(HWND window, int control, const char16_t* text) override {
    EXPECT_EQ(window, kWindow);
    calls.push_back("text " + std::to_string(control) + " " + Narrow(text));
  }
  void PlaceProgressWindow(HWND window) override {
    EXPECT_EQ(window, kWindow);
    calls.push_back("place");
  }
  void OpenFinishedPdf(u32 pathGiven, u8 mode, char16_t* path) override {
    calls.push_back("open " + std::to_string(pathGiven) + " " + std::to_string(mode) + " " + Narrow(path));
    HeapFree(GetProcessHeap(), 0, path);
  }

  std::vector<std::string> calls;
  bool suiteJob = false;
  bool cancelDialog = false;
  std::u16string dialogAnswer;  // the path the save dialog answers, when not empty
  Window window = Window::kShown;
  std::atomic<int> threads{0};
};

class JobLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = SetJobHostServices(&services_);
    const char* tmp = std::getenv("TMPDIR");
    if (tmp) savedTmp_ = tmp, hadTmp_ = true;
    ::setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    SetJobHostServices(before_ == GetDriverHostServices() ? nullptr : before_);
    if (hadTmp_) ::setenv("TMPDIR", savedTmp_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ztp_platform::SetAnsiCodePage(1252);
    ztp_platform::UseThisMachine();
  }

  // The folder under which direct-mode jobs make theirs.
  std::string TempFolder() const { return temp_.File("ztp-" + std::to_string(::geteuid())); }
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> entries;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(TempFolder(), ec)) {
      entries.push_back(e.path().string().substr(TempFolder().size() + 1));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  BOOL Start(TestDevice& device, const std::u16string& name, DWORD jobId = 7) {
    std::u16string copy = name;
    return DrvStartDoc(device.surface, copy.data(), jobId);
  }
  // Pages through the entries of a non-banding print.
  void Pages(TestDevice& device, int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(DrvStartPage(device.surface));
      ASSERT_TRUE(DrvSendPage(device.surface));
    }
  }
  std::string OpenedPath() const {
    for (const std::string& call : services_.calls) {
      if (call.rfind("open ", 0) == 0) return call.substr(call.find(' ', 7) + 1);
    }
    return {};
  }

  RecordingServices services_;
  TempDir temp_;
  TempDir out_;

 private:
  JobHostServices* before_ = nullptr;
  std::string savedTmp_;
  bool hadTmp_ = false;
};

TEST_F(JobLifecycle, ADirectJobWritesIntoAFreshFolderWithItsProgressWindow) {
  TestDevice device;
  ASSERT_TRUE(Start(device, u"Quarterly report.docx"));
  JobDrawingState* job = device.record()->job;
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->GetMode(), 0);
  EXPECT_EQ(job->GetJobId(), 7u);
  EXPECT_EQ(job->GetProgressWindow(), kWindow);
  EXPECT_NE(job->GetProgressThread(), nullptr);
  Pages(device, 5);
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  EXPECT_EQ(device.record()->job, nullptr);
  EXPECT_EQ(device.record()->outputPath[0], 0);

  const std::vector<std::string> entries = TempEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(std::regex_match(entries[0], std::regex("20[0-9]{15}"))) << entries[0];
  EXPECT_EQ(entries[1], entries[0] + "/Quarterly report.pdf");
  const std::string file = TempFolder() + "/" + entries[1];
  EXPECT_TRUE(ztp_test::ReadersAccept(file));
  EXPECT_EQ(ztp_test::PageCount(file), 5);
  EXPECT_EQ(ztp_platform::MachinePathW(Wide(OpenedPath()).c_str()), file);

  std::vector<std::string> expected = {"report start", "text 1016 Exporting page 1 to QOR PDF...",
                                       "text 1017 loading", "place"};
  for (int page = 1; page <= 5; ++page) {
    expected.push_back("text 1016 Exporting page " + std::to_string(page) + " to QOR PDF...");
  }
  expected.insert(expected.end(), {"fonts embed", "end done", "open 0 0 " + OpenedPath()});
  EXPECT_EQ(services_.calls, expected);
  EXPECT_EQ(services_.threads, 1);
}

TEST_F(JobLifecycle, TheProgressTextsUnderTheChineseCodePage) {
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  TestDevice device;
  ASSERT_TRUE(Start(device, u"报告"));
  Pages(device, 2);
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  const std::vector<std::string> texts(services_.calls.begin() + 1, services_.calls.begin() + 6);
  EXPECT_EQ(texts, (std::vector<std::string>{"text 1016 正在导出第 1 页为QOR PDF...", "text 1017 后台等待", "place",
                                             "text 1016 正在导出第 1 页为QOR PDF...",
                                             "text 1016 正在导出第 2 页为QOR PDF..."}));
  ASSERT_EQ(TempEntries().size(), 2u);
  EXPECT_NE(TempEntries()[1].find("/报告.pdf"), std::string::npos);
}

// The folder is always a new one, and the file a new file in it; a file
// name too long for its folder loses the end of its stem, never ".pdf".
TEST_F(JobLifecycle, FoldersAreFreshAndPathsFit) {
  const std::u16string temp = Wide(temp_.path()) + u"\\";
  SYSTEMTIME now{2024, 3, 0, 9, 14, 5, 7, 42};
  char16_t folder[MAX_PATH];
  ASSERT_TRUE(MakeFreshOutputFolder(temp.c_str(), now, folder));
  EXPECT_EQ(Narrow(folder), temp_.path() + "\\20240309140507042");
  ASSERT_EQ(::mkdir(temp_.File("20240309140507042-1").c_str(), 0700), 0);
  ASSERT_TRUE(MakeFreshOutputFolder(temp.c_str(), now, folder));
  EXPECT_EQ(Narrow(folder), temp_.path() + "\\20240309140507042-2");

  char16_t path[MAX_PATH];
  ASSERT_TRUE(JoinOutputPath(folder, u"a.pdf", path));
  EXPECT_EQ(Narrow(path), Narrow(folder) + "\\a.pdf");
  const std::u16string longName = std::u16string(300, u'n') + u".pdf";
  ASSERT_TRUE(JoinOutputPath(folder, longName.c_str(), path));
  const std::u16string joined(path);
  EXPECT_EQ(joined.size(), MAX_PATH - 1u);
  EXPECT_EQ(joined.substr(0, std::u16string(folder).size() + 1), std::u16string(folder) + u"\\");
  EXPECT_EQ(joined.substr(joined.size() - 5), u"n.pdf");
  // A character outside the BMP is not cut in two.
  const std::u16string wide = std::u16string(MAX_PATH - std::u16string(folder).size() - 7, u'w') + u"\U0001F600x.pdf";
  ASSERT_TRUE(JoinOutputPath(folder, wide.c_str(), path));
  EXPECT_EQ(std::u16string(path).substr(std::u16string(path).size() - 5), u"w.pdf");
  // No room for a stem beside the folder.
  const std::u16string deep = u"C:\\" + std::u16string(MAX_PATH - 8, u'd');
  EXPECT_FALSE(JoinOutputPath(deep.c_str(), u"a.pdf", path));

}

// ":" + path: written exactly there, as the chosen mode without a window;
// the hand-off learns that the path was given, and the next job of the same
// device does not inherit that.
TEST_F(JobLifecycle, AColonNamesTheOutputPath) {
  TestDevice device;
  const std::string file = out_.File("given.pdf");
  ASSERT_TRUE(Start(device, u":" + Wide(file)));
  EXPECT_EQ(device.record()->pathGiven, 1u);
  EXPECT_EQ(device.record()->job->GetMode(), 1);
  EXPECT_EQ(device.record()->job->GetProgressThread(), nullptr);
  EXPECT_EQ(Narrow(device.record()->outputPath), file);
  Pages(device, 2);
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  EXPECT_TRUE(ztp_test::ReadersAccept(file));
  EXPECT_EQ(ztp_test::PageCount(file), 2);
  EXPECT_EQ(services_.calls,
            (std::vector<std::string>{"report start", "fonts embed", "end done", "open 1 1 " + file}));
  EXPECT_EQ(services_.threads, 0);
  EXPECT_TRUE(TempEntries().empty());

  services_.calls.clear();
  ASSERT_TRUE(Start(device, u"Next"));
  EXPECT_EQ(device.record()->pathGiven, 0u);
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  EXPECT_EQ(services_.calls.back(), "open 0 0 " + OpenedPath());
}

TEST_F(JobLifecycle, RefusedOutputPaths) {
  TestDevice device;
  const std::u16string tooLong = u":" + Wide(out_.path()) + u"/" + std::u16string(300, u'x') + u".pdf";
  const std::u16string names[] = {u":relative.pdf", u":", tooLong, u":" + Wide(out_.path()) + u"/missing/a.pdf",
                                  u":" + Wide(out_.path())};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(Narrow(name.c_str()));
    SetLastError(5);
    EXPECT_FALSE(Start(device, name));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(device.record()->job, nullptr);
    EXPECT_EQ(device.record()->outputPath[0], 0);
    EXPECT_FALSE(DrvStartPage(device.surface));
  }
  EXPECT_TRUE(std::filesystem::is_empty(out_.path()));
  EXPECT_FALSE(std::filesystem::exists("relative.pdf"));
}

// A job of the suite whose save dialog was cancelled: no document, error 0,
// and a "cancel" report. Without the dialog's service the job fails too.
TEST_F(JobLifecycle, ACancelledSaveDialog) {
  services_.suiteJob = true;
  TestDevice device;
  services_.cancelDialog = true;
  EXPECT_FALSE(Start(device, u"Report"));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"dialog", "report cancel"}));
  EXPECT_EQ(device.record()->report.Data1, 0u);  // the cancel report's marker is not kept

  services_.cancelDialog = false;
  services_.calls.clear();
  EXPECT_FALSE(Start(device, u"Report"));  // the dialog is not there
  EXPECT_TRUE(services_.calls.empty());
  // With the suite's event a ":" name still names the path.
  const std::string file = out_.File("suite.pdf");
  ASSERT_TRUE(Start(device, u":" + Wide(file)));
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  EXPECT_EQ(ztp_test::PageCount(file), 1);
  EXPECT_TRUE(TempEntries().empty());
}

TEST_F(JobLifecycle, WithoutADocumentNameNothingIsSetUp) {
  TestDevice device;
  EXPECT_TRUE(DrvStartDoc(device.surface, nullptr, 1));
  EXPECT_EQ(device.record()->job, nullptr);
  POINTL band{5, 5};
  EXPECT_FALSE(DrvStartPage(device.surface));
  EXPECT_TRUE(DrvStartBanding(device.surface, &band));
  EXPECT_FALSE(DrvNextBand(device.surface, &band));
  EXPECT_FALSE(DrvSendPage(device.surface));
  EXPECT_FALSE(DrvTextOut(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(DrvBitBlt(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 0xCCCC));
  EXPECT_FALSE(DrvStrokePath(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x0D0D));
  EXPECT_FALSE(DrvFillPath(device.surface, nullptr, nullptr, nullptr, nullptr, 0x0D0D, FP_WINDINGMODE));
  EXPECT_FALSE(DrvCopyBits(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(DrvStretchBlt(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, COLORONCOLOR));
  EXPECT_FALSE(DrvEndDoc(device.surface, 0));
  EXPECT_EQ(services_.calls, (std::vector<std::string>{"end done (no marker)"}));
  EXPECT_TRUE(TempEntries().empty());
  EXPECT_FALSE(DrvStartPage(nullptr));
  EXPECT_FALSE(DrvEndDoc(nullptr, 0));
  EXPECT_FALSE(DrvStartDoc(nullptr, std::u16string(u"x").data(), 1));
}

// One band a page: the first DrvNextBand ends the page, a second one is a
// harmless no-op; the drawing calls of a job succeed.
TEST_F(JobLifecycle, BandsAndDrawingCalls) {
  TestDevice device;
  const std::string file = out_.File("bands.pdf");
  ASSERT_TRUE(Start(device, u":" + Wide(file)));
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(DrvStartPage(device.surface));
    POINTL band{9, 9};
    ASSERT_TRUE(DrvStartBanding(device.surface, &band));
    EXPECT_EQ(band.x, 0);
    EXPECT_EQ(band.y, 0);
    EXPECT_TRUE(DrvStrokePath(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x0D0D));
    EXPECT_TRUE(DrvTextOut(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           0x0D0D));
    EXPECT_TRUE(DrvBitBlt(device.surface, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0xCCCC));
    BRUSHOBJ brush{};
    EXPECT_FALSE(DrvRealizeBrush(&brush, device.surface, nullptr, nullptr, nullptr, 0));  // no pattern
    ASSERT_TRUE(DrvNextBand(device.surface, &band));
    EXPECT_EQ(band.x, -1);
    EXPECT_EQ(band.y, -1);
    EXPECT_EQ(device.record()->job->GetPage(), nullptr);
    EXPECT_TRUE(DrvNextBand(device.surface, &band));  // no second band
    EXPECT_TRUE(DrvNextBand(device.surface, nullptr));
    EXPECT_TRUE(DrvStartBanding(device.surface, nullptr));
  }
  EXPECT_EQ(GetOutputPageCount(device.record()->job->GetDocument()), 2u);
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  EXPECT_TRUE(ztp_test::ReadersAccept(file));
  EXPECT_EQ(ztp_test::PageCount(file), 2);
}

TEST_F(JobLifecycle, AJobWithoutPagesGetsOneBlankPageOfTheDevicesSize) {
  DEVMODEW devmode = EmptyDevmode();
  devmode.dmFields = DM_PAPERSIZE | DM_ORIENTATION;
  devmode.dmPaperSize = DMPAPER_LETTER;
  devmode.dmOrientation = DMORIENT_LANDSCAPE;
  TestDevice device(&devmode);
  ASSERT_TRUE(Start(device, u"Empty"));
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  ASSERT_EQ(TempEntries().size(), 2u);
  const std::string file = TempFolder() + "/" + TempEntries()[1];
  EXPECT_TRUE(ztp_test::ReadersAccept(file));
  ASSERT_EQ(ztp_test::PageCount(file), 1);
  const auto box = ztp_test::MediaBoxes(file).at(0);
  EXPECT_NEAR(box[2] - box[0], 792, 0.01);
  EXPECT_NEAR(box[3] - box[1], 612, 0.01);
  // The blank page is counted and shown like any other.
  EXPECT_EQ(services_.calls[4], "text 1016 Exporting page 1 to QOR PDF...");
}

// An aborted job: its file (and in the direct mode its folder) removed, not
// reported as done, not handed on.
TEST_F(JobLifecycle, AnAbortedJobLeavesNothing) {
  TestDevice device;
  ASSERT_TRUE(Start(device, u"Aborted"));
  Pages(device, 1);
  ASSERT_TRUE(DrvStartPage(device.surface));
  EXPECT_EQ(TempEntries().size(), 2u);
  EXPECT_TRUE(DrvEndDoc(device.surface, ED_ABORTDOC));
  EXPECT_TRUE(TempEntries().empty());
  EXPECT_EQ(device.record()->job, nullptr);
  EXPECT_EQ(services_.calls.back(), "end not done");
  EXPECT_TRUE(OpenedPath().empty());

  const std::string file = out_.File("aborted.pdf");
  ASSERT_TRUE(Start(device, u":" + Wide(file)));
  EXPECT_TRUE(DrvEndDoc(device.surface, ED_ABORTDOC));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(OpenedPath().empty());
}

// A page that cannot be added fails DrvStartPage; the incomplete file is
// then neither kept nor handed on.
TEST_F(JobLifecycle, APageThatCannotBeAddedFailsTheJob) {
  TestDevice device;
  const std::string file = out_.File("broken.pdf");
  ASSERT_TRUE(Start(device, u":" + Wide(file)));
  Pages(device, 1);
  device.record()->widthPt = 0;  // no PDF page can have that size
  EXPECT_FALSE(DrvStartPage(device.surface));
  EXPECT_FALSE(DrvEndDoc(device.surface, 0));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(services_.calls.back(), "end not done");
  EXPECT_TRUE(OpenedPath().empty());
}

// A path that names a file the user had, after ":" or from the save
// dialog: the job writes beside it, and only a job that succeeded puts its
// file in the old one's place (keeping its permissions) and is handed on;
// one that fails or is aborted leaves the old file as it was and opens
// nothing. Nothing else is left in the folder.
TEST_F(JobLifecycle, TheUsersFileGivesWayOnlyToAFinishedOne) {
  TestDevice device;
  const std::string file = out_.File("kept.pdf");
  auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(out_.path()), std::filesystem::directory_iterator());
  };
  services_.suiteJob = true;
  for (const bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "save dialog" : "after ':'");
    const std::u16string name = dialog ? u"Report" : u":" + Wide(file);
    services_.dialogAnswer = dialog ? Wide(file) : u"";
    ztp_test::WriteFileBytes(file, "earlier");
    ::chmod(file.c_str(), 0640);
    for (const char* end : {"failed", "aborted"}) {
      SCOPED_TRACE(end);
      services_.calls.clear();
      ASSERT_TRUE(Start(device, name));
      EXPECT_EQ(Narrow(device.record()->outputPath), file);
      EXPECT_EQ(ztp_test::ReadFileBytes(file), "earlier");  // untouched while the job runs
      Pages(device, 1);
      if (end == std::string("failed")) {
        const f32 width = device.record()->widthPt;
        device.record()->widthPt = 0;  // no page can have that size
        EXPECT_FALSE(DrvStartPage(device.surface));
        EXPECT_FALSE(DrvEndDoc(device.surface, 0));
        device.record()->widthPt = width;
      } else {
        ASSERT_TRUE(DrvStartPage(device.surface));  // a page left open
        EXPECT_TRUE(DrvEndDoc(device.surface, ED_ABORTDOC));
        EXPECT_EQ(device.record()->job, nullptr);
      }
      EXPECT_EQ(ztp_test::ReadFileBytes(file), "earlier");
      EXPECT_EQ(entries(), 1);
      EXPECT_EQ(services_.calls.back(), "end not done");
      EXPECT_TRUE(OpenedPath().empty());
    }
    services_.calls.clear();
    ASSERT_TRUE(Start(device, name));
    Pages(device, 2);
    ASSERT_TRUE(DrvEndDoc(device.surface, 0));
    EXPECT_EQ(ztp_test::PageCount(file), 2);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(services_.calls.back(), std::string(dialog ? "open 0 1 " : "open 1 1 ") + file);
  }
}

// No wait of the job can hang: a window thread that ends without announcing
// itself, and one that needs a second quit message.
TEST_F(JobLifecycle, TheProgressThreadNeverHangsTheJob) {
  TestDevice device;
  services_.window = RecordingServices::Window::kEndsUnannounced;
  ASSERT_TRUE(Start(device, u"Unannounced"));
  EXPECT_EQ(device.record()->job->GetProgressWindow(), nullptr);
  Pages(device, 1);
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));

  services_.window = RecordingServices::Window::kIgnoresFirstQuit;
  ASSERT_TRUE(Start(device, u"Stubborn"));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(services_.threads, 2);

  // The driver's own services: host integration's window, which WM_QUIT
  // ends and destroys.
  SetJobHostServices(nullptr);
  ASSERT_TRUE(Start(device, u"Plain"));
  EXPECT_NE(device.record()->job->GetProgressThread(), nullptr);
  const HWND window = device.record()->job->GetProgressWindow();
  EXPECT_TRUE(IsWindow(window));
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  EXPECT_FALSE(IsWindow(window));
  SetJobHostServices(&services_);
}

// A device reset during a document: the job goes on on the new device, at
// its resolution and with its paper; the old device keeps nothing of it.
TEST_F(JobLifecycle, AResetMovesTheJobToTheNewDevice) {
  TestDevice first;
  DEVMODEW letter = EmptyDevmode();
  letter.dmFields = DM_PAPERSIZE | DM_PRINTQUALITY;
  letter.dmPaperSize = DMPAPER_LETTER;
  letter.dmPrintQuality = 300;
  TestDevice second(&letter);
  const std::string file = out_.File("reset.pdf");
  ASSERT_TRUE(Start(first, u":" + Wide(file)));
  Pages(first, 1);
  JobDrawingState* job = first.record()->job;
  ASSERT_TRUE(DrvResetPDEV(first.pdev, second.pdev));
  EXPECT_EQ(first.record()->job, nullptr);
  EXPECT_EQ(first.record()->report.Data1, 0u);
  EXPECT_EQ(second.record()->job, job);
  EXPECT_EQ(second.record()->report.Data1, 1u);
  EXPECT_EQ(second.record()->pathGiven, 1u);
  EXPECT_EQ(Narrow(second.record()->outputPath), file);
  EXPECT_EQ(job->GetDocument()->GetResolution(), 300u);
  first.Disable();
  EXPECT_EQ(services_.calls.back(), "end not done (no marker)");  // nothing of the job was reported
  Pages(second, 1);
  ASSERT_TRUE(DrvEndDoc(second.surface, 0));
  EXPECT_TRUE(ztp_test::ReadersAccept(file));
  const auto boxes = ztp_test::MediaBoxes(file);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NEAR(boxes[0][2], 595.28, 0.01);
  EXPECT_NEAR(boxes[1][2], 612, 0.01);
  EXPECT_FALSE(DrvResetPDEV(nullptr, second.pdev));
  EXPECT_FALSE(DrvResetPDEV(second.pdev, nullptr));
}

// A device disabled in the middle of a job closes the job's file as a
// complete one, after the window's thread has ended, and frees the job.
TEST_F(JobLifecycle, DisablingTheDeviceClosesItsJob) {
  TestDevice device;
  ASSERT_TRUE(Start(device, u"Abandoned"));
  Pages(device, 1);
  ASSERT_TRUE(DrvStartPage(device.surface));
  device.Disable();
  ASSERT_EQ(TempEntries().size(), 2u);
  const std::string file = TempFolder() + "/" + TempEntries()[1];
  EXPECT_TRUE(ztp_test::ReadersAccept(file));
  EXPECT_EQ(ztp_test::PageCount(file), 2);
  EXPECT_EQ(services_.calls.back(), "end not done");
  EXPECT_EQ(services_.calls[services_.calls.size() - 2], "text 1016 Exporting page 2 to QOR PDF...");
  EXPECT_TRUE(OpenedPath().empty());
}

// A path the user named is opened as the user who prints, never as the
// driver's own account: a folder only the driver may write refuses it, and
// so does a driver that cannot act as that user (not root here).
TEST_F(JobLifecycle, TheUsersPathIsOpenedAsThatUser) {
  constexpr uint32_t kNobody = 65534;
  const uint32_t user = ::geteuid() == kNobody ? 0 : kNobody;  // someone else
  ztp_platform::MachineModel model;
  model.sessions = {{0, WTSDisconnected, u"Services", false, 0}, {2, WTSActive, u"Console", true, user}};
  model.processes = {{GetCurrentProcessId(), 0, 2, ::geteuid(), ::getegid(), u"C:\\print.exe"}};
  ztp_platform::SetMachineModel(model);
  ::chmod(out_.path().c_str(), 0755);
  TestDevice device;
  EXPECT_FALSE(Start(device, u":" + Wide(out_.File("refused.pdf"))));
  EXPECT_FALSE(std::filesystem::exists(out_.File("refused.pdf")));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";

  const std::string open = out_.File("open");
  ASSERT_EQ(::mkdir(open.c_str(), 01777), 0);
  ::chmod(open.c_str(), 01777);
  const std::string file = open + "/nobody.pdf";
  ASSERT_TRUE(Start(device, u":" + Wide(file)));
  ASSERT_TRUE(DrvEndDoc(device.surface, 0));
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(::geteuid(), 0u);  // the thread is itself again
  EXPECT_TRUE(ztp_test::ReadersAccept(file));
}

}  // namespace
