// ztpprint: plays a print job (a JSON file, see examples/README.md) through
// the printer driver, as GDI would drive it.
//
//   ztpprint JOB [-o OUT.pdf] [--driver MODULE]
//
// Exit status: 0 printed; 1 a driver call failed; 2 the command line or the
// job is wrong (nothing is printed then).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine.h"
#include "job.h"
#include "ztp_platform_paths.h"

namespace {

const char kUsage[] =
    "usage: ztpprint JOB [-o OUT.pdf] [--driver MODULE]\n"
    "\n"
    "Plays the print job JOB (a JSON file; see examples/README.md) through the\n"
    "printer driver.\n"
    "\n"
    "  -o OUT.pdf       write the PDF file to OUT.pdf (the driver is given the\n"
    "                   document name \":\" and the absolute path)\n"
    "                   without -o the driver is given the job's document name\n"
    "                   and chooses the output file itself\n"
    "  --driver MODULE  the driver module to load (default: the built driver)\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 printed, 1 a driver call failed, 2 a wrong command line or job.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ztpprint: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

struct FileState {
  bool exists = false;
  struct stat st {};
};

FileState StateOf(const std::string& path) {
  FileState s;
  s.exists = ::stat(path.c_str(), &s.st) == 0;
  return s;
}

bool Changed(const FileState& before, const FileState& after) {
  if (!after.exists) return false;
  if (!before.exists) return true;
  return before.st.st_ino != after.st.st_ino || before.st.st_size != after.st.st_size ||
         before.st.st_mtim.tv_sec != after.st.st_mtim.tv_sec ||
         before.st.st_mtim.tv_nsec != after.st.st_mtim.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string jobPath, outPath, driverPath = ZTP_DEFAULT_DRIVER;
  bool haveOut = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "--driver") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      (arg == "-o" ? outPath : driverPath) = argv[++i];
      if (arg == "-o") haveOut = true;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage("unknown option '" + arg + "'");
    } else if (jobPath.empty()) {
      jobPath = arg;
    } else {
      return Usage("more than one job file given");
    }
  }
  if (jobPath.empty()) return Usage("no job file given");

  ztp_gdi::Job job;
  try {
    job = ztp_gdi::ReadJob(jobPath);
  } catch (const ztp_gdi::JobError& e) {
    std::fprintf(stderr, "ztpprint: %s\n", e.what());
    return 2;
  }

  ztp_gdi::PlayOptions options;
  options.documentName = job.document;
  std::string absolute;
  if (haveOut) {
    if (outPath.empty()) return Usage("-o needs a file name");
    std::error_code ec;
    absolute = std::filesystem::absolute(outPath, ec).lexically_normal().string();
    if (ec) return Usage("cannot make '" + outPath + "' an absolute path");
    // The driver takes a path in Windows form: no backslash may be part of a
    // file name here, and the name must fit the driver's 260 characters.
    if (absolute.find('\\') != std::string::npos) return Usage("the output path must not hold a backslash");
    std::filesystem::path parent = std::filesystem::path(absolute).parent_path();
    if (!std::filesystem::is_directory(parent, ec)) {
      return Usage("the output folder '" + parent.string() + "' does not exist");
    }
    if (std::filesystem::is_directory(absolute, ec)) return Usage("'" + outPath + "' is a folder");
    options.documentName = u":" + ztp_platform::Utf8ToWide(absolute);
    if (options.documentName.size() > 259) return Usage("the output path is longer than the driver takes");
  }

  std::string error;
  auto module = ztp_gdi::DriverModule::Load(driverPath, &error);
  if (!module) {
    std::fprintf(stderr, "ztpprint: %s\n", error.c_str());
    return 1;
  }
  const FileState before = haveOut ? StateOf(absolute) : FileState{};
  ztp_gdi::PlayResult result = ztp_gdi::PlayJob(*module, job, options);
  if (!result.ok) {
    std::fprintf(stderr, "ztpprint: %s: %s\n", jobPath.c_str(), result.message.c_str());
    // A partial file of this run is not left behind.
    if (haveOut && Changed(before, StateOf(absolute))) ::unlink(absolute.c_str());
    return 1;
  }
  return 0;
}
