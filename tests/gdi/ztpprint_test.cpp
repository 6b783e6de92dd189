// The print command: its interface, its error handling and what it leaves
// behind in the output's folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Quote;
using ztp_test::ReadFileBytes;
using ztp_test::RunCommand;
using ztp_test::WriteFileBytes;

const char kRecordingOutput[] = "%PDF-1.7\n% recording driver\n";

// Runs the command with the recording driver; env is prefixed to the
// command line ("NAME=value "). A timeout ends a command that hangs.
ztp_test::CommandResult Print(const std::string& args, const std::string& env = "") {
  return RunCommand(env + "timeout 20 " + Quote(ZTP_PRINT_COMMAND) + " --driver " + Quote(ZTP_RECORDING_DRIVER) +
                    " " + args + " 2>&1");
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

std::string LinkOf(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

TEST(Ztpprint, HelpAndUsage) {
  auto help = RunCommand(Quote(ZTP_PRINT_COMMAND) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: ztpprint JOB [-o OUT.pdf | --suite]"), std::string::npos);
  EXPECT_EQ(RunCommand(Quote(ZTP_PRINT_COMMAND) + " 2>&1").status, 2);
  EXPECT_EQ(RunCommand(Quote(ZTP_PRINT_COMMAND) + " --bogus x 2>&1").status, 2);
  EXPECT_EQ(RunCommand(Quote(ZTP_PRINT_COMMAND) + " x.json -o x.pdf --suite 2>&1").status, 2);
}

TEST(Ztpprint, BadJobsExitWith2AndWriteNothing) {
  ztp_test::TempDir dir;
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {"{\"pages\": [", "job.json:1:12: syntax error"},
      {R"({"pages": [{"ops": [{"op": "warp"}]}]})", "pages[0].ops[0].op: unknown operation 'warp'"},
      {R"({"pages": [{"ops": [{"op": "text", "font": "gone.ttf", "text": "x"}]}]})", "pages[0].ops[0].font: cannot open"},
      {R"({"pages": [{"ops": [{"op": "copybits", "image": "gone.png", "dest": [0, 0]}]}]})", "pages[0].ops[0].image"},
      // A number beyond double range stops the JSON reader itself.
      {R"({"units": 1e400, "pages": []})", "job.json:1:15: number overflow parsing '1e400'"},
      {std::string(R"({"pages": []})") + '\0' + "{}", "job.json:1:14: a NUL byte"},
      // Geometry the device's coordinates cannot hold, found while playing.
      {R"({"units": "in", "pages": [{"ops": [{"op": "fill", "path": [{"rect": [0, 1e7, 1, 1]}]}]}]})",
       "job.json: pages[0].ops[0]: the path lies outside the device's coordinate range"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir.File("job.json"), c.json);
    auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(dir.File("out.pdf")));
    EXPECT_EQ(r.status, 2) << c.json;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"job.json"});
  }
  EXPECT_EQ(Print(Quote(dir.File("missing.json"))).status, 2);
}

// Outputs that are not files to write are refused before the driver is
// loaded, without blocking on a FIFO.
TEST(Ztpprint, OutputsThatAreNotFilesAreRefused) {
  ztp_test::TempDir dir;
  WriteFileBytes(dir.File("job.json"), R"({"pages": [{"ops": []}]})");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ::mkdir(dir.File("folder").c_str(), 0700);
  ::mkdir(dir.File("bad\xff").c_str(), 0700);
  ::mkdir(dir.File("back\\slash").c_str(), 0700);
  const std::string deep = dir.File(std::string(200, 'd')) + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  struct Case {
    std::string out;
    const char* message;
  } cases[] = {
      {dir.File("fifo"), "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {dir.File("folder"), "is a folder"},
      {dir.File("folder/"), "is a folder"},
      {dir.File("no/dir/out.pdf"), "does not exist"},
      {dir.File("bad\xff/out.pdf"), "is not UTF-8 text"},
      {dir.File("back\\slash/out.pdf"), "holds a backslash"},
      {deep + "/out.pdf", "longer than the driver takes"},
  };
  for (const Case& c : cases) {
    auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(c.out), "ZTP_RECORDING_WAIT=DrvEnableDriver ");
    EXPECT_EQ(r.status, 2) << c.out << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{"job.json", "fifo", "folder", "bad\xff", "back\\slash", std::string(200, 'd')}));
}

// On failure the output is left exactly as it was: a new file is not made,
// an existing one (the job file itself, a link's target) keeps its bytes, a
// symbolic link stays as it was, and no file of the run is left behind.
TEST(Ztpprint, ADriverFailureLeavesTheOutputAsItWas) {
  ztp_test::TempDir dir;
  const std::string job = R"({"pages": [{"ops": []}]})";
  const std::string precious = "precious bytes\n";
  struct Case {
    const char* name;
    const char* out;  // what -o names
  } cases[] = {{"new file", "new.pdf"}, {"existing file", "old.pdf"}, {"the job file", "job.json"},
               {"link to a file", "link.pdf"}, {"dangling link", "dangling.pdf"}};
  for (const char* call : {"DrvStartPage", "DrvEndDoc"}) {
    for (const Case& c : cases) {
      WriteFileBytes(dir.File("job.json"), job);
      WriteFileBytes(dir.File("old.pdf"), precious);
      std::filesystem::remove(dir.File("link.pdf"));
      std::filesystem::remove(dir.File("dangling.pdf"));
      std::filesystem::create_symlink("old.pdf", dir.File("link.pdf"));
      std::filesystem::create_symlink("missing.pdf", dir.File("dangling.pdf"));
      const auto before = Names(dir.path());
      auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(dir.File(c.out)),
                     std::string("ZTP_RECORDING_FAIL=") + call + " ");
      EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
      EXPECT_NE(r.output.find(std::string(call) + " failed"), std::string::npos) << r.output;
      EXPECT_EQ(Names(dir.path()), before) << c.name << " after " << call;
      EXPECT_EQ(ReadFileBytes(dir.File("old.pdf")), precious) << c.name;
      EXPECT_EQ(ReadFileBytes(dir.File("job.json")), job) << c.name;
      EXPECT_EQ(LinkOf(dir.File("link.pdf")), "old.pdf");
      EXPECT_EQ(LinkOf(dir.File("dangling.pdf")), "missing.pdf");
    }
  }
  auto r = RunCommand(Quote(ZTP_PRINT_COMMAND) + " --driver " + Quote(dir.File("none.so")) + " " +
                      Quote(dir.File("job.json")) + " -o " + Quote(dir.File("old.pdf")) + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot load the driver"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir.File("old.pdf")), precious);
}

// A fault found late in a job, after the driver has written pages into the
// new file, fails the job in the same way: status 2, the place named, the
// new file removed and the target as it was.
TEST(Ztpprint, AFaultLateInTheJobLeavesTheOutputAsItWas) {
  ztp_test::TempDir dir;
  std::string pages;
  for (int i = 0; i < 50; ++i) pages += R"({"ops": [{"op": "fill", "path": [{"rect": [1, 1, 5, 5]}]}]},)" "\n";
  WriteFileBytes(dir.File("job.json"), R"({"pages": [)" "\n" + pages + R"({"ops": [{"op": "warp"}]}]})");
  WriteFileBytes(dir.File("old.pdf"), "old");
  std::filesystem::create_symlink("old.pdf", dir.File("link.pdf"));
  for (const char* out : {"old.pdf", "link.pdf", "new.pdf"}) {
    auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(dir.File(out)));
    EXPECT_EQ(r.status, 2) << out << ": " << r.output;
    EXPECT_NE(r.output.find("job.json:52:10: pages[50].ops[0].op: unknown operation 'warp'"), std::string::npos)
        << r.output;
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"job.json", "old.pdf", "link.pdf"})) << out;
    EXPECT_EQ(ReadFileBytes(dir.File("old.pdf")), "old");
    EXPECT_EQ(LinkOf(dir.File("link.pdf")), "old.pdf");
  }
}

// Without -o a fault found late is the same for the file the driver chose:
// after ":" in the document name, the user's file keeps its bytes; in the
// temporary folder, the job's file and folder go. Nothing of the earlier
// pages is left anywhere.
TEST(Ztpprint, AFaultLateInAJobWithoutOLeavesNothing) {
  ztp_test::TempDir dir, temp;
  WriteFileBytes(dir.File("old.pdf"), "precious");
  const std::string page = R"({"ops": [{"op": "text", "font": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                               "size": 24, "x": 72, "y": 72, "text": "Earlier page"}]},)";
  const std::string missing = dir.File("missing.ttf");
  const std::string last = R"({"ops": [{"op": "text", "font": ")" + missing + R"(", "size": 24, "x": 72, "y": 72,
                                        "text": "Last page"}]})";
  const std::string given = "C:" + dir.File("old.pdf");  // the Windows form of the path
  for (const std::string& document : {":" + given, std::string("Report")}) {
    WriteFileBytes(dir.File("job.json"),
                   R"({"document": ")" + document + R"(", "pages": [)" + page + page + last + "]}");
    auto r = RunCommand("TMPDIR=" + Quote(temp.path()) + " timeout 20 " + Quote(ZTP_PRINT_COMMAND) + " " +
                        Quote(dir.File("job.json")) + " 2>&1");
    EXPECT_EQ(r.status, 2) << document << ": " << r.output;
    EXPECT_NE(r.output.find("pages[2].ops[0].font: cannot open '" + missing + "'"), std::string::npos) << r.output;
    EXPECT_TRUE(ReadFileBytes(dir.File("old.pdf")) == "precious") << document;  // byte for byte
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"job.json", "old.pdf"})) << document;
    // The direct job worked there: its user's folder is left, empty.
    if (document == "Report") {
      EXPECT_FALSE(std::filesystem::is_empty(temp.path()));
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path())) {
      EXPECT_TRUE(entry.is_directory() && std::filesystem::is_empty(entry.path())) << entry.path();
    }
  }
}

// A job is not held whole: one larger than 64 MiB prints.
TEST(Ztpprint, AJobLargerThan64MiBPrints) {
  ztp_test::TempDir dir;
  const std::string page = R"({"ops": [{"op": "fill", "path": [{"rect": [1, 1, 5, 5]}]}]})";
  WriteFileBytes(dir.File("job.json"), R"({"pages": [)" + page + "," + std::string(65u << 20, ' ') + page + "]}");
  auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(dir.File("out.pdf")));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFileBytes(dir.File("out.pdf")), kRecordingOutput);
}

// On success the new file replaces the target: through a symbolic link (the
// link stays), with the replaced file's permissions, under a name that is not
// UTF-8 byte for byte.
TEST(Ztpprint, ASuccessfulJobReplacesTheTarget) {
  ztp_test::TempDir dir;
  WriteFileBytes(dir.File("job.json"), R"({"document": "Doc", "pages": [{"ops": []}]})");
  WriteFileBytes(dir.File("old.pdf"), "old");
  ::chmod(dir.File("old.pdf").c_str(), 0640);
  std::filesystem::create_symlink("old.pdf", dir.File("link.pdf"));
  std::filesystem::create_symlink("made.pdf", dir.File("dangling.pdf"));
  for (const char* out : {"new.pdf", "link.pdf", "dangling.pdf", "bytes\xff\xfe.pdf"}) {
    auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(dir.File(out)));
    EXPECT_EQ(r.status, 0) << out << ": " << r.output;
    EXPECT_EQ(ReadFileBytes(dir.File(out)), kRecordingOutput) << out;
  }
  EXPECT_EQ(ReadFileBytes(dir.File("old.pdf")), kRecordingOutput);
  struct stat st;
  ASSERT_EQ(::stat(dir.File("old.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(LinkOf(dir.File("link.pdf")), "old.pdf");
  EXPECT_EQ(LinkOf(dir.File("dangling.pdf")), "made.pdf");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"job.json", "old.pdf", "link.pdf", "dangling.pdf", "made.pdf",
                                                      "new.pdf", "bytes\xff\xfe.pdf"}));
}

// A signal during the job removes the new file; the command ends by it.
TEST(Ztpprint, SignalsRemoveTheNewFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    ztp_test::TempDir dir;
    WriteFileBytes(dir.File("job.json"), R"({"pages": [{"ops": []}]})");
    WriteFileBytes(dir.File("old.pdf"), "old");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("ZTP_RECORDING_WAIT", "DrvStartPage", 1);
      ::execl(ZTP_PRINT_COMMAND, "ztpprint", "--driver", ZTP_RECORDING_DRIVER, dir.File("job.json").c_str(), "-o",
              dir.File("old.pdf").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Wait until the driver has written into the new file and waits.
    std::string newFile;
    for (int i = 0; i < 1000 && newFile.empty(); ++i) {
      for (const auto& name : Names(dir.path())) {
        if (name.rfind(".zt", 0) == 0 && ReadFileBytes(dir.File(name)) == kRecordingOutput) newFile = name;
      }
      if (newFile.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(newFile.empty());
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"job.json", "old.pdf"})) << sig;
    EXPECT_EQ(ReadFileBytes(dir.File("old.pdf")), "old");
  }
}

// The file-size limit stops the driver's writes: the job fails as a write
// error, and what the run wrote goes, whether the path came from -o or
// after ":" in the job's own document name. The user's file stays.
TEST(Ztpprint, TheFileSizeLimitFailsTheJobAndKeepsTheUsersFile) {
  ztp_test::TempDir dir;
  WriteFileBytes(dir.File("old.pdf"), "precious");
  std::string pages;
  for (int i = 0; i < 8; ++i) {
    pages += std::string(i ? "," : "") +
             R"({"ops": [{"op": "text", "font": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "size": 24,
                 "x": 72, "y": 72, "text": "Page text that fills the file"}]})";
  }
  const std::string given = "C:" + dir.File("old.pdf");  // the Windows form of the path
  for (const std::string& document : {std::string("Report"), ":" + given}) {
    WriteFileBytes(dir.File("job.json"), R"({"document": ")" + document + R"(", "pages": [)" + pages + "]}");
    const std::string out = document == "Report" ? " -o " + Quote(dir.File("old.pdf")) : "";
    auto r = RunCommand("bash -c " + Quote("ulimit -f 2; exec " + Quote(ZTP_PRINT_COMMAND) + " " +
                                           Quote(dir.File("job.json")) + out) + " 2>&1");
    EXPECT_EQ(r.status, 1) << document << ": " << r.output;
    EXPECT_NE(r.output.find("DrvEndDoc failed"), std::string::npos) << r.output;
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"job.json", "old.pdf"})) << document;
    EXPECT_EQ(ReadFileBytes(dir.File("old.pdf")), "precious") << document;
  }
}

TEST(Ztpprint, EveryExampleJobIsValid) {
  // The examples play through the recording driver without complaint.
  auto list = RunCommand("ls " + Quote(std::string(ZTP_SOURCE_DIR) + "/examples") + " | grep '\\.json$'");
  ASSERT_EQ(list.status, 0);
  ztp_test::TempDir dir;
  std::istringstream in(list.output);
  std::string name;
  int count = 0;
  while (in >> name) {
    auto r = Print(Quote(std::string(ZTP_SOURCE_DIR) + "/examples/" + name) + " -o " + Quote(dir.File(name + ".pdf")));
    EXPECT_EQ(r.status, 0) << name << ": " << r.output;
    ++count;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
