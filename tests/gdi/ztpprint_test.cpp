// The print command: its interface and its error handling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"

namespace {

using ztp_test::Quote;
using ztp_test::RunCommand;

ztp_test::CommandResult Print(const std::string& args) {
  return RunCommand(Quote(ZTP_PRINT_COMMAND) + " --driver " + Quote(ZTP_RECORDING_DRIVER) + " " + args + " 2>&1");
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(Ztpprint, HelpAndUsage) {
  auto help = RunCommand(Quote(ZTP_PRINT_COMMAND) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: ztpprint JOB [-o OUT.pdf]"), std::string::npos);
  EXPECT_EQ(RunCommand(Quote(ZTP_PRINT_COMMAND) + " 2>&1").status, 2);
  EXPECT_EQ(RunCommand(Quote(ZTP_PRINT_COMMAND) + " --bogus x 2>&1").status, 2);
}

TEST(Ztpprint, PassesTheOutputPathAsTheDocumentName) {
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("job.json"), R"({"document": "Doc", "pages": [{"ops": []}]})");
  auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(dir.File("out.pdf")));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Exists(dir.File("out.pdf")));
}

TEST(Ztpprint, BadJobsExitWith2AndWriteNothing) {
  ztp_test::TempDir dir;
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"{\"pages\": [", "job.json:1:12: syntax error"},
      {R"({"pages": [{"ops": [{"op": "warp"}]}]})", "pages[0].ops[0].op: unknown operation 'warp'"},
      {R"({"pages": [{"ops": [{"op": "text", "font": "gone.ttf", "text": "x"}]}]})", "pages[0].ops[0].font: cannot open"},
      {R"({"pages": [{"ops": [{"op": "copybits", "image": "gone.png", "dest": [0, 0]}]}]})", "pages[0].ops[0].image"},
  };
  for (const Case& c : cases) {
    ztp_test::WriteFileBytes(dir.File("job.json"), c.json);
    auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(dir.File("out.pdf")));
    EXPECT_EQ(r.status, 2) << c.json;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(dir.File("out.pdf")));
  }
  EXPECT_EQ(Print(Quote(dir.File("missing.json"))).status, 2);
  ztp_test::WriteFileBytes(dir.File("ok.json"), R"({"pages": []})");
  EXPECT_EQ(Print(Quote(dir.File("ok.json")) + " -o " + Quote(dir.File("no/dir/out.pdf"))).status, 2);
}

TEST(Ztpprint, ADriverFailureExitsWith1AndLeavesNoFile) {
  ztp_test::TempDir dir;
  ztp_test::WriteFileBytes(dir.File("job.json"), R"({"pages": [{"ops": []}]})");
  for (const char* call : {"DrvStartPage", "DrvEndDoc"}) {
    const std::string out = dir.File(std::string("fail-") + call + ".pdf");
    auto r = Print(Quote(dir.File("job.json")) + " -o " + Quote(out));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string(call) + " failed"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(out)) << call;
  }
  auto r = RunCommand(Quote(ZTP_PRINT_COMMAND) + " --driver " + Quote(dir.File("none.so")) + " " +
                      Quote(dir.File("job.json")) + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot load the driver"), std::string::npos);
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
