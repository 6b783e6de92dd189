// ztpprint: plays a print job (a JSON file, see examples/README.md) through
// the printer driver, as GDI would drive it.
//
//   ztpprint JOB [-o OUT.pdf | --suite] [--driver MODULE]
//
// Exit status: 0 printed; 1 a driver call failed; 2 the command line, the
// output path or the job is wrong. The job is read as it is played, so a
// fault in a later page is found after the earlier pages were printed; the
// driver's document is then ended as aborted, and nothing of the run is
// left, with -o or without.
//
// With -o the driver writes a new file beside OUT.pdf (the target of its
// symbolic link, if it is one), which replaces OUT.pdf in one step once
// the job has succeeded (keeping its permissions). On any failure, on
// SIGINT, SIGTERM, SIGHUP or SIGABRT, and when the file-size limit stops a
// write (SIGXFSZ is ignored: the write fails and the job with it), the new
// file is removed and OUT.pdf is left exactly as it was. The new file is a
// temporary file of the process (GetTempFileNameW), as are the driver's
// own beside the paths it is given.
//
// With --suite ztpprint plays the suite's application: it holds the
// suite's named event while the job plays, so the driver asks for the file
// in the save dialog and opens it in the suite's viewer.
//
// Like a printing application that stays open, ztpprint lets the work the
// driver does after a job (opening the file in the suite's viewer a moment
// later) finish before it unloads the driver: it waits for the threads the
// driver started, at most 10 seconds.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "engine.h"
#include "job.h"
#include "windows.h"
#include "ztp_platform_files.h"
#include "ztp_platform_paths.h"

namespace {

const char kUsage[] =
    "usage: ztpprint JOB [-o OUT.pdf | --suite] [--driver MODULE]\n"
    "\n"
    "Plays the print job JOB (a JSON file; see examples/README.md) through the\n"
    "printer driver.\n"
    "\n"
    "  -o OUT.pdf       write the PDF file to OUT.pdf: the driver is given the\n"
    "                   document name \":\" and the full path (C:\\...) of a new file\n"
    "                   beside OUT.pdf, which replaces OUT.pdf when the job\n"
    "                   succeeded (on failure OUT.pdf is left as it was)\n"
    "                   without -o the driver is given the job's document name\n"
    "                   and chooses the output file itself\n"
    "  --suite          print as the suite's application does: the driver asks\n"
    "                   for the file in the save dialog and opens it in the\n"
    "                   suite's viewer\n"
    "  --driver MODULE  the driver module to load (default: the built driver)\n"
    "  --help           show this text\n"
    "\n"
    "Exit status: 0 printed, 1 a driver call failed, 2 a wrong command line,\n"
    "output path or job.\n";

// The driver takes a document name of at most 259 characters.
constexpr size_t kMaxDocumentName = 259;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};
// How long the driver's threads may go on after the job (milliseconds).
constexpr DWORD kDriverThreadsWait = 10000;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ztpprint: %s\n\n%s", problem.c_str(), kUsage);
  return 2;
}

int Refuse(const std::string& problem) {
  std::fprintf(stderr, "ztpprint: %s\n", problem.c_str());
  return 2;
}

// ---------------------------------------------------------------- the new file

// The new output file (Windows form) while it exists.
char16_t g_newFile[MAX_PATH];

// The process's temporary files (the new file, the driver's) go first.
void RemoveNewFileAndDie(int sig) {
  ztp_platform::RemoveTemporaryFiles();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Blocks the cleanup signals while it lives.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

bool IsUtf8(const std::string& text) {
  const std::u16string wide = ztp_platform::Utf8ToWide(text);
  return ztp_platform::WideToUtf8(wide.data(), wide.size()) == text;
}

// Where -o writes: the target file (the final target of a chain of
// symbolic links; it need not exist yet) in a folder given without links.
struct Output {
  std::string folder;  // no symbolic link in it
  std::string name;    // the target's name in it, byte for byte
  std::string target() const { return (folder == "/" ? "" : folder) + "/" + name; }
};

// False with the problem in *problem.
bool FindOutput(const std::string& given, Output* out, std::string* problem) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(given, ec);
  if (ec) {
    *problem = "cannot make '" + given + "' an absolute path";
    return false;
  }
  for (int links = 0;; ++links) {
    const std::string name = path.filename().string();
    const std::string parent = path.parent_path().string();
    char real[PATH_MAX];
    struct stat st;
    if (::realpath(parent.c_str(), real) == nullptr || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
      *problem = "the output folder '" + parent + "' does not exist";
      return false;
    }
    out->folder = real;
    out->name = name;
    if (name.empty() || name == "." || name == "..") {
      *problem = "'" + given + "' is a folder";
      return false;
    }
    const std::string target = out->target();
    if (::lstat(target.c_str(), &st) != 0) return true;  // a new file
    if (!S_ISLNK(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) *problem = "'" + given + "' is a folder";
      else if (!S_ISREG(st.st_mode)) *problem = "'" + given + "' is not a regular file";
      return problem->empty();
    }
    if (links == 40) {
      *problem = "'" + given + "' is a chain of too many symbolic links";
      return false;
    }
    char link[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) {
      *problem = "cannot read the symbolic link '" + target + "'";
      return false;
    }
    std::filesystem::path next(std::string(link, static_cast<size_t>(n)));
    path = next.is_absolute() ? next : std::filesystem::path(out->folder) / next;
  }
}

// Creates the new file beside the target (a temporary file of the process,
// removed on a signal).
bool CreateNewFile(const Output& output, std::string* problem) {
  // The driver takes a path in Windows form: no backslash may be part of a
  // file name here, the folder's name must be text, and the name must fit.
  if (output.folder.find('\\') != std::string::npos) {
    *problem = "the output folder '" + output.folder + "' holds a backslash";
    return false;
  }
  if (!IsUtf8(output.folder)) {
    *problem = "the output folder's name '" + output.folder + "' is not UTF-8 text";
    return false;
  }
  const std::u16string folder = ztp_platform::WindowsPathOf(output.folder);
  if (1 + folder.size() + std::size(u"\\.ztFFFF.tmp") - 1 > kMaxDocumentName) {
    *problem = "the output folder's path is longer than the driver takes";
    return false;
  }
  SignalBlock block;
  if (!GetTempFileNameW(folder.c_str(), u".zt", 0, g_newFile)) {
    *problem = "cannot create a file in '" + output.folder + "' (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// The new file's path on this machine.
std::string NewFileName() { return ztp_platform::MachinePathW(g_newFile); }

void RemoveNewFile() {
  SignalBlock block;
  if (g_newFile[0]) DeleteFileW(g_newFile);
  g_newFile[0] = 0;
}

// Puts the new file in the target's place; a file the driver left empty
// replaces nothing.
bool ReplaceTarget(const Output& output, std::string* problem) {
  SignalBlock block;
  const std::string name = NewFileName();
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0 || status.st_size == 0) {
    *problem = "the driver wrote nothing to '" + name + "'";
  } else if (!ztp_platform::ReplaceFileAt(output.target(), name)) {
    *problem = "cannot replace '" + output.target() + "': " + std::strerror(errno);
  }
  if (!problem->empty()) {
    RemoveNewFile();
    return false;
  }
  g_newFile[0] = 0;
  return true;
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = RemoveNewFileAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanupSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kCleanupSignals) ::sigaction(sig, &action, nullptr);
  // The file-size limit fails the write that passes it, which the job
  // reports and cleans up after, in place of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  std::string jobPath, outPath, driverPath = ZTP_DEFAULT_DRIVER;
  bool haveOut = false, suite = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "--driver") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      (arg == "-o" ? outPath : driverPath) = argv[++i];
      if (arg == "-o") haveOut = true;
    } else if (arg == "--suite") {
      suite = true;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage("unknown option '" + arg + "'");
    } else if (jobPath.empty()) {
      jobPath = arg;
    } else {
      return Usage("more than one job file given");
    }
  }
  if (jobPath.empty()) return Usage("no job file given");
  if (haveOut && outPath.empty()) return Usage("-o needs a file name");
  if (haveOut && suite) return Usage("-o names the file itself: it cannot go with --suite");

  ztp_gdi::Job job;
  try {
    job = ztp_gdi::ReadJob(jobPath);
  } catch (const ztp_gdi::JobError& e) {
    return Refuse(e.what());
  } catch (const std::bad_alloc&) {
    return Refuse(jobPath + ": the job needs more memory than there is");
  }

  ztp_gdi::PlayOptions options;
  options.documentName = job.document;
  options.driverThreadsWait = kDriverThreadsWait;
  InstallSignalHandlers();
  Output output;
  if (haveOut) {
    std::string problem;
    if (!FindOutput(outPath, &output, &problem)) return Usage(problem);
    if (!CreateNewFile(output, &problem)) return Refuse(problem);
    options.documentName = u":" + std::u16string(g_newFile);
  }

  // The suite marks its jobs with its named event, held while they play.
  HANDLE suiteEvent = nullptr;
  if (suite && !(suiteEvent = CreateEventW(nullptr, TRUE, FALSE, u"_ZOVUVUD_EVENT_QOR_"))) {
    return Refuse("cannot make the suite's event (error " + std::to_string(GetLastError()) + ")");
  }
  struct EventCloser {
    HANDLE event;
    ~EventCloser() {
      if (event) CloseHandle(event);
    }
  } closeEvent{suiteEvent};

  std::string error;
  auto module = ztp_gdi::DriverModule::Load(driverPath, &error);
  if (!module) {
    std::fprintf(stderr, "ztpprint: %s\n", error.c_str());
    RemoveNewFile();
    return 1;
  }
  ztp_gdi::PlayResult result;
  try {
    result = ztp_gdi::PlayJob(*module, job, options);
  } catch (const std::exception& e) {
    result.message = std::string("the job could not be played: ") + e.what();
  }
  if (!result.ok) {
    std::fprintf(stderr, "ztpprint: %s%s\n", result.refused ? "" : (jobPath + ": ").c_str(), result.message.c_str());
    RemoveNewFile();
    return result.refused ? 2 : 1;
  }
  if (haveOut) {
    std::string problem;
    if (!ReplaceTarget(output, &problem)) {
      std::fprintf(stderr, "ztpprint: %s\n", problem.c_str());
      return 1;
    }
  }
  return 0;
}
