// Print jobs through the print command and the built driver module, checked
// with the PDF readers: papers, orientations and resolutions, the sample
// jobs, a job whose file cannot be written and one that is abandoned, a job
// of the suite whose file the user chooses in the save dialog and opens in
// the viewer, and a job handed to the cloud service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/driver/print_command.h"
#include "tests/support/pdf_check.h"
#include "tests/support/suite_machine.h"
#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_desktop.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

namespace {

using ztp_test::Print;
using ztp_test::Quote;
using ztp_test::RunCommand;
using ztp_test::TempDir;


// A page with something on it for each drawing call the driver hooks.
const char kDrawnPage[] =
    R"({"ops": [
      {"op": "text", "font": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 12, "x": 20, "y": 40, "text": "Page"},
      {"op": "stroke", "path": [{"move": [20, 50]}, {"line": [120, 50]}], "width": 2},
      {"op": "fill", "path": [{"rect": [20, 60, 50, 30]}], "brush": {"hatch": "cross", "color": "#204080"}},
      {"op": "bitblt", "rect": [80, 60, 20, 20], "rop": "PATCOPY", "brush": "#FF0000"}
    ]})";

TEST(PrintJobs, PapersAndResolutions) {
  TempDir dir;
  const struct {
    const char* name;
    const char* devmode;
    double width, height;  // points
  } cases[] = {
      {"a4-96", R"({})", 595.28, 841.89},
      {"letter-72", R"({"paper": 1, "resolution": 72})", 612, 792},
      {"a3-landscape-300", R"({"paper": 8, "orientation": "landscape", "resolution": 300})", 1190.55, 841.89},
      {"custom-600", R"({"paper_mm": [100, 150], "resolution": 600})", 283.46, 425.2},
      {"legal-150x300", R"({"paper": 5, "resolution": [150, 300]})", 612, 1008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string job = dir.File(std::string(c.name) + ".json");
    ztp_test::WriteFileBytes(job, std::string(R"({"document": "Sizes", "devmode": )") + c.devmode +
                                      R"(, "pages": [)" + kDrawnPage + "," + kDrawnPage + R"(, {"ops": []}]})");
    const std::string pdf = dir.File(std::string(c.name) + ".pdf");
    const auto r = Print(job, "-o " + Quote(pdf));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
    const auto boxes = ztp_test::MediaBoxes(pdf);
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& box : boxes) {
      EXPECT_NEAR(box[2] - box[0], c.width, 0.01);
      EXPECT_NEAR(box[3] - box[1], c.height, 0.01);
    }
  }
}

TEST(PrintJobs, TheSampleJobsPrint) {
  TempDir dir;
  const struct {
    const char* job;
    int pages;
    double width, height;
  } samples[] = {{"hello", 2, 595.28, 841.89}, {"shapes", 1, 595.28, 419.53}};
  for (const auto& s : samples) {
    SCOPED_TRACE(s.job);
    const std::string pdf = dir.File(std::string(s.job) + ".pdf");
    const auto r = Print(std::string(ZTP_SOURCE_DIR) + "/examples/" + s.job + ".json", "-o " + Quote(pdf));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ztp_test::ReadersAccept(pdf));
    const auto boxes = ztp_test::MediaBoxes(pdf);
    ASSERT_EQ(static_cast<int>(boxes.size()), s.pages);
    EXPECT_NEAR(boxes[0][2], s.width, 0.01);
    EXPECT_NEAR(boxes[0][3], s.height, 0.01);
  }
  // The turned line of hello's second page stays inside the page: readers
  // find all of it.
  const std::string hello = dir.File("hello.pdf");
  std::u32string placed;
  for (const auto& c : ztp_test::PlacedChars(hello, 2)) {
    if (c.c != U' ') placed += c.c;
  }
  EXPECT_TRUE(placed == U"Pagetwo,setatanangle") << placed.size() << " characters placed";
  EXPECT_NE(ztp_test::ExtractRawText(hello).find("angle"), std::string::npos);
  // A job without pages: one blank page of the paper's size.
  const std::string job = dir.File("empty.json");
  ztp_test::WriteFileBytes(job, R"({"devmode": {"paper": 11}, "pages": []})");
  ASSERT_EQ(Print(job, "-o " + Quote(dir.File("empty.pdf"))).status, 0);
  EXPECT_TRUE(ztp_test::ReadersAccept(dir.File("empty.pdf")));
  const auto boxes = ztp_test::MediaBoxes(dir.File("empty.pdf"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0][2], 419.53, 0.01);
}

// A file the driver cannot write whole fails the job: the command exits 1
// and leaves nothing behind. A file size limit refuses the writes: at once
// (the header, when the document starts), or past the first kilobyte (the
// document's tail, which follows 40 pages).
TEST(PrintJobs, AFileThatCannotBeWrittenFailsTheJob) {
  TempDir dir;
  const std::string job = dir.File("job.json");
  std::string pages = kDrawnPage;
  for (int i = 0; i < 40; ++i) pages += R"(, {"ops": []})";
  ztp_test::WriteFileBytes(job, R"({"pages": [)" + pages + "]}");
  const struct {
    const char* limit;
    const char* failure;
  } cases[] = {{"0", "DrvStartDoc failed"}, {"2", "DrvEndDoc failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto r = Print(job, "-o " + Quote(dir.File("out.pdf")),
                         std::string("trap '' XFSZ; ulimit -f ") + c.limit + "; ");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.failure), std::string::npos) << r.output;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"job.json"});
  }
}

// Without -o the file goes into a new folder under the user's temporary
// folder; a job abandoned on its second page leaves no folder behind.
TEST(PrintJobs, TheTemporaryFolder) {
  TempDir dir, temp;
  const std::string job = dir.File("job.json");
  ztp_test::WriteFileBytes(job, std::string(R"({"document": "Memo.txt", "pages": [)") + kDrawnPage + "]}");
  const std::string env = "TMPDIR=" + Quote(temp.path()) + " ";
  ASSERT_EQ(Print(job, "", env).status, 0);
  const std::string folder = temp.File("ztp-" + std::to_string(::geteuid()));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path().string());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::path(files[0]).filename(), "Memo.pdf");
  EXPECT_TRUE(ztp_test::ReadersAccept(files[0]));
  std::filesystem::remove_all(folder);

  ztp_test::WriteFileBytes(job, std::string(R"({"pages": [)") + kDrawnPage +
                                    R"(, {"ops": [{"op": "fill", "path": [{"rect": [0, 1e9, 1, 1]}]}]}]})");
  EXPECT_EQ(Print(job, "", env).status, 2);
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

// The texts of the report sender's records, sorted (its starts run side
// by side).
std::vector<std::string> ReportTexts(const ztp_test::SuiteMachine& machine) {
  std::vector<std::string> texts;
  for (const auto& record : machine.RecordsOf("virud.exe")) {
    texts.push_back(record["arguments"][1].get<std::string>() + " " + record["handles"][0]["text"].get<std::string>());
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A job of the suite (its named event exists) asks the user: the save
// dialog runs in the user's session through rundll32 and the module's own
// _Spl64Cast, and the file is written where the user said and opened in the
// viewer (unless the printer key forbids it), with the usage reports; a
// cancelled dialog fails the job, writes nothing and reports the cancel.
TEST(PrintJobs, ASuiteJobIsWrittenWhereTheUserChose) {
  TempDir dir;
  // The print command holds the suite's event, which lives on the job's
  // machine alone: jobs of other tests do not see it.
  ztp_test::SuiteMachine machine(ZTP_SUITE_PROGRAM);
  machine.InstallSuite();
  machine.InstallSender();
  const std::string job = dir.File("job.json");
  ztp_test::WriteFileBytes(job, std::string(R"({"document": "C:\\docs\\Memo.txt", "pages": [)") + kDrawnPage + "]}");
  const std::u16string chosen = ztp_platform::WindowsPathOf(dir.File("Chosen Name"));
  const std::string chosenText = ztp_platform::WideToUtf8(chosen.data(), chosen.size());
  const std::string env = "ZTP_MACHINE_FOLDER=" + Quote(machine.folder()) + " ";
  ASSERT_TRUE(ztp_platform::ScriptDesktop(1, {"save " + chosenText, "save " + chosenText, "cancel"}));

  const auto printed = Print(job, "--suite", env);
  ASSERT_EQ(printed.status, 0) << printed.output;
  EXPECT_TRUE(ztp_test::ReadersAccept(dir.File("Chosen Name.pdf")));
  const auto log = ztp_test::ReadFileBytes(machine.File("desktop/1/log"));
  const auto dialog = nlohmann::json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(dialog["call"], "GetSaveFileNameW");
  EXPECT_EQ(dialog["lpstrFile"], "Memo.pdf");
  EXPECT_EQ(dialog["uid"], ::geteuid());
  const std::u16string module = ztp_platform::WindowsPathOf(ZTP_DRIVER_MODULE);
  EXPECT_EQ(dialog["commandLine"].get<std::string>().rfind("C:\\Windows\\System32\\Rundll32.exe \"" +
                                                              ztp_platform::WideToUtf8(module.data(), module.size()) +
                                                              "\",_Spl64Cast '", 0),
            0u);
  EXPECT_EQ(dialog["inheritedHandles"].size(), 1u);

  // The viewer got the file as its one argument; the reports went out.
  auto records = machine.WaitForRecords(4);
  const auto viewers = machine.RecordsOf("davera.exe");
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_EQ(viewers[0]["arguments"].size(), 2u);
  EXPECT_EQ(viewers[0]["arguments"][1], chosenText + ".pdf");
  const auto reports = ReportTexts(machine);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], "pdf_virtualprinter_font font=embed");
  EXPECT_EQ(reports[1], "pdf_virtualprinter_usagesurvey click=done");
  EXPECT_EQ(reports[2].rfind("pdf_virtualprinter_usagesurvey click=start&filename=C:\\docs\\Memo.txt&appname=ztpprint&", 0),
            0u)
      << reports[2];
  EXPECT_NE(reports[2].find("&sysinfo_bit=64&version=1.0.1.0"), std::string::npos) << reports[2];

  // With the printer key's switch the viewer is not opened.
  ztp_test::SuiteMachine::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Duv\\QOR", u"DisableAutoOpenPdf", 1);
  std::filesystem::remove(dir.File("Chosen Name.pdf"));
  ASSERT_EQ(Print(job, "--suite", env).status, 0);
  EXPECT_TRUE(ztp_test::ReadersAccept(dir.File("Chosen Name.pdf")));
  machine.WaitForRecords(records.size() + 3);
  EXPECT_EQ(machine.RecordsOf("davera.exe").size(), 1u);

  std::filesystem::remove(dir.File("Chosen Name.pdf"));
  const auto cancelled = Print(job, "--suite", env);
  EXPECT_EQ(cancelled.status, 1) << cancelled.output;
  EXPECT_NE(cancelled.output.find("DrvStartDoc failed"), std::string::npos) << cancelled.output;
  EXPECT_FALSE(std::filesystem::exists(dir.File("Chosen Name.pdf")));
  machine.WaitForRecords(records.size() + 4);
  const auto all = ReportTexts(machine);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& text) { return text.find(" click=cancel&filename=") != std::string::npos; }),
            1);
}

// A job of the suite that fails on its last page, after the user chose a
// file that exists: the file keeps its bytes, nothing is left beside it,
// the viewer is not opened and the job is reported as not done. The next
// job to the same file replaces it and opens the viewer, once.
TEST(PrintJobs, ASuiteJobThatFailsLateKeepsTheUsersFileAndOpensNothing) {
  TempDir dir;
  ztp_test::SuiteMachine machine(ZTP_SUITE_PROGRAM);
  machine.InstallSuite();
  machine.InstallSender();
  const std::string chosen = dir.File("Chosen.pdf");
  ztp_test::WriteFileBytes(chosen, "earlier");
  const std::u16string chosenWide = ztp_platform::WindowsPathOf(chosen);
  const std::string chosenText = ztp_platform::WideToUtf8(chosenWide.data(), chosenWide.size());
  ASSERT_TRUE(ztp_platform::ScriptDesktop(1, {"save " + chosenText, "save " + chosenText}));
  const std::string env = "ZTP_MACHINE_FOLDER=" + Quote(machine.folder()) + " ";
  const std::string failing = dir.File("failing.json"), good = dir.File("good.json");
  ztp_test::WriteFileBytes(failing, std::string(R"({"document": "Memo", "pages": [)") + kDrawnPage +
                                        R"(, {"ops": [{"op": "text", "font": ")" + dir.File("missing.ttf") +
                                        R"(", "size": 12, "x": 20, "y": 40, "text": "Last"}]}]})");
  ztp_test::WriteFileBytes(good, std::string(R"({"document": "Memo", "pages": [)") + kDrawnPage + "]}");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };

  const auto aborted = Print(failing, "--suite", env);
  EXPECT_EQ(aborted.status, 2) << aborted.output;
  EXPECT_TRUE(ztp_test::ReadFileBytes(chosen) == "earlier");  // byte for byte
  EXPECT_EQ(names(), (std::vector<std::string>{"Chosen.pdf", "failing.json", "good.json"}));

  ASSERT_EQ(Print(good, "--suite", env).status, 0);
  EXPECT_TRUE(ztp_test::ReadersAccept(chosen));
  EXPECT_EQ(names(), (std::vector<std::string>{"Chosen.pdf", "failing.json", "good.json"}));
  // Reports: start and abnormal_done of the first job; start, fonts and
  // done of the second; and the second job's viewer.
  machine.WaitForRecords(6);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto viewers = machine.RecordsOf("davera.exe");
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_EQ(viewers[0]["arguments"][1], chosenText);
  const auto reports = ReportTexts(machine);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0], "pdf_virtualprinter_font font=embed");
  EXPECT_EQ(reports[1], "pdf_virtualprinter_usagesurvey click=abnormal_done");
  EXPECT_EQ(reports[2], "pdf_virtualprinter_usagesurvey click=done");
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                          [](const std::string& text) { return text.find(" click=start&") != std::string::npos; }),
            2);
}

// Without -o and outside the suite the file is written into the temporary
// folder and handed to the cloud service, once.
// Jobs of the suite printed at the same time whose save dialogs fail all
// go to the user's Desktop, each under a name of its own.
TEST(PrintJobs, JobsAtOnceOnTheDesktopEachGetAFile) {
  TempDir dir;
  ztp_test::SuiteMachine machine(ZTP_SUITE_PROGRAM);
  machine.InstallSuite();
  ztp_test::SuiteMachine::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Duv\\QOR", u"DisableAutoOpenPdf", 1);
  const std::string desktop = dir.File("Desktop");
  std::filesystem::create_directories(desktop);
  const std::u16string user =
      ::geteuid() == 0 ? u"S-1-5-18" : ztp_platform::Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(::geteuid()));
  ztp_test::SuiteMachine::SetString(
      u"HKEY_USERS\\" + user + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
      u"Desktop", ztp_platform::WindowsPathOf(desktop));
  constexpr int kJobs = 12;
  ASSERT_TRUE(ztp_platform::ScriptDesktop(1, std::vector<std::string>(kJobs, "save-error 1")));
  const std::string job = dir.File("job.json");
  ztp_test::WriteFileBytes(job, std::string(R"({"document": "Memo", "pages": [)") + kDrawnPage + "]}");
  std::string script;
  for (int i = 0; i < kJobs; ++i) {
    script += "(" + Quote(ZTP_PRINT_COMMAND) + " --driver " + Quote(ZTP_DRIVER_MODULE) + " " + Quote(job) +
              " --suite > " + Quote(dir.File("out" + std::to_string(i))) + " 2>&1 || echo failed) & ";
  }
  const auto r = RunCommand("ZTP_MACHINE_FOLDER=" + Quote(machine.folder()) + " timeout 60 bash -c " +
                            Quote(script + "wait") + " 2>&1");
  EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(desktop)) files.push_back(e.path());
  ASSERT_EQ(files.size(), static_cast<size_t>(kJobs));
  for (const std::string& file : files) EXPECT_TRUE(ztp_test::ReadersAccept(file)) << file;
}

TEST(PrintJobs, ADirectJobGoesToTheCloudService) {
  TempDir dir, temp;
  ztp_test::SuiteMachine machine(ZTP_SUITE_PROGRAM);
  const std::string root = machine.InstallSuite();
  const std::string job = dir.File("job.json");
  ztp_test::WriteFileBytes(job, std::string(R"({"document": "报告.txt", "pages": [)") + kDrawnPage + "]}");
  const std::string env = "ZTP_MACHINE_FOLDER=" + Quote(machine.folder()) + " TMPDIR=" + Quote(temp.path()) + " ";
  ASSERT_EQ(Print(job, "", env).status, 0);
  const auto records = machine.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["program"], "varuzoruroz.exe");
  const std::string parameters = records[0]["arguments"][5].get<std::string>().substr(std::strlen("/app_params="));
  const std::string text = ztp_test::SuiteMachine::DecodeBase64(parameters);
  ASSERT_EQ(text.rfind("\"/file=C:", 0), 0u) << text;
  const std::string suffix = "\\报告.pdf\" /isFromQor=1";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  // The path names the file that was written.
  std::string file = text.substr(std::strlen("\"/file=C:"), text.size() - std::strlen("\"/file=C:") - std::strlen("\" /isFromQor=1"));
  std::replace(file.begin(), file.end(), '\\', '/');
  EXPECT_TRUE(ztp_test::ReadersAccept(file)) << file;
  EXPECT_EQ(records[0]["arguments"][6], "/src=ztpdrv");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(machine.Records().size(), 1u);
}

}  // namespace
