// The scripted desktop: GetSaveFileNameW and MessageBoxW answered from the
// session's script, every call logged.
//
// The script and the log are shared by every process of the session, also
// by those of other users (a dialog runs as the user it is shown to): the
// session's folder is writable by all, as a desktop is shared by whoever
// sits at it. Taking an answer holds the script's lock while the script is
// rewritten without it; a log line is one append.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commdlg.h"
#include "win32/json_text.h"
#include "win32/sessions.h"
#include "windows.h"
#include "ztp_platform_desktop.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_sessions.h"

namespace ztp_platform {
namespace {

constexpr size_t kMaxFilterUnits = 4096;

thread_local DWORD t_commDlgError = 0;

// The session the calling process shows its dialogs in.
DWORD CallerSession() { return CurrentSessionId(); }

std::string SessionFolder(DWORD session, bool create) {
  const std::string machine = MachineFolder();
  if (machine.empty()) return {};
  const std::string desktop = machine + "/desktop";
  const std::string folder = desktop + "/" + std::to_string(session);
  if (create) {
    for (const std::string& dir : {desktop, folder}) {
      if (::mkdir(dir.c_str(), 01777) == 0) ::chmod(dir.c_str(), 01777);
    }
  }
  return folder;
}

// Opens a file of the session's folder, made writable by all when new.
int OpenSessionFile(DWORD session, const char* name, int flags) {
  const std::string folder = SessionFolder(session, (flags & O_CREAT) != 0);
  if (folder.empty()) return -1;
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0 && (flags & O_CREAT)) ::fchmod(fd, 0666);
  return fd;
}

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
  return n == 0;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The first answer whose kind is one of kinds: its kind and the rest of its
// line. False when the script has none.
bool TakeAnswer(const std::vector<std::string>& kinds, std::string* kind, std::string* rest) {
  const int fd = OpenSessionFile(CallerSession(), "script", O_RDWR);
  if (fd < 0) return false;
  bool found = false;
  std::string text;
  if (::flock(fd, LOCK_EX) == 0 && ReadAll(fd, &text)) {
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const size_t space = line.find(' ');
      const std::string lineKind = line.substr(0, space);
      bool matches = false;
      for (const std::string& k : kinds) matches = matches || k == lineKind;
      if (!found && matches) {
        found = true;
        *kind = lineKind;
        *rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        continue;
      }
      kept += line + "\n";
    }
    if (found && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, kept))) found = false;
  }
  ::close(fd);
  return found;
}

// ---------------------------------------------------------------- the log

std::string Json(const std::u16string& text) { return JsonString(text); }

std::string Json(LPCWSTR text) { return text ? Json(std::u16string(text, WideLength(text))) : "null"; }

// A text of at most capacity units, up to its terminator.
std::u16string Bounded(LPCWSTR text, size_t capacity) {
  size_t n = 0;
  while (text && n < capacity && text[n]) ++n;
  return text ? std::u16string(text, n) : std::u16string();
}

class LogLine {
 public:
  explicit LogLine(const char* call) {
    line_ = std::string("{\"call\":\"") + call + "\",\"pid\":" + std::to_string(::getpid()) +
            ",\"uid\":" + std::to_string(::geteuid()) + ",\"session\":" + std::to_string(CallerSession()) +
            ",\"commandLine\":" + Json(GetCommandLineW()) + ",\"inheritedHandles\":[";
    bool first = true;
    for (HANDLE handle : InheritedHandles()) {
      line_ += (first ? "" : ",") + std::to_string(reinterpret_cast<uintptr_t>(handle));
      first = false;
    }
    line_ += "]";
  }
  LogLine& Add(const char* field, const std::string& json) {
    line_ += std::string(",\"") + field + "\":" + json;
    return *this;
  }
  LogLine& Add(const char* field, uint64_t number) { return Add(field, std::to_string(number)); }
  void Write() {
    const int fd = OpenSessionFile(CallerSession(), "log", O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return;
    WriteAll(fd, line_ + "}\n");
    ::close(fd);
  }

 private:
  std::string line_;
};

uint64_t Number(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The filter's (description, pattern) texts up to the empty one that ends
// them, as a JSON array.
std::string FilterJson(LPCWSTR filter) {
  if (!filter) return "null";
  std::string out = "[";
  size_t used = 0;
  while (used < kMaxFilterUnits && filter[used]) {
    const std::u16string item = Bounded(filter + used, kMaxFilterUnits - used);
    out += (out.size() > 1 ? "," : "") + Json(item);
    used += item.size() + 1;
  }
  return out + "]";
}

// Where the file name begins in a path, and its extension's "." (or npos).
size_t FileNameStart(const std::u16string& path) {
  const size_t separator = path.find_last_of(u"\\/");
  return separator == std::u16string::npos ? 0 : separator + 1;
}

size_t ExtensionDot(const std::u16string& path) {
  const size_t dot = path.find_last_of(u'.');
  return dot == std::u16string::npos || dot < FileNameStart(path) ? std::u16string::npos : dot;
}

int ClosedMessageBoxAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

}  // namespace

bool ScriptDesktop(DWORD session, const std::vector<std::string>& answers) {
  const int fd = OpenSessionFile(session, "script", O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return false;
  std::string text;
  for (const std::string& answer : answers) text += answer + "\n";
  const bool ok = ::flock(fd, LOCK_EX) == 0 && WriteAll(fd, text);
  ::close(fd);
  return ok;
}

std::vector<std::string> DesktopLog(DWORD session) {
  std::vector<std::string> lines;
  const int fd = OpenSessionFile(session, "log", O_RDONLY);
  if (fd < 0) return lines;
  std::string text;
  ReadAll(fd, &text);
  ::close(fd);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void ClearDesktop(DWORD session) {
  const std::string folder = SessionFolder(session, false);
  if (folder.empty()) return;
  ::unlink((folder + "/script").c_str());
  ::unlink((folder + "/log").c_str());
}

}  // namespace ztp_platform

using namespace ztp_platform;

DWORD CommDlgExtendedError() { return t_commDlgError; }

BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) {
  t_commDlgError = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    t_commDlgError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  LogLine log("GetSaveFileNameW");
  log.Add("lStructSize", ofn->lStructSize)
      .Add("hwndOwner", Number(ofn->hwndOwner))
      .Add("hInstance", Number(ofn->hInstance))
      .Add("lpstrFilter", FilterJson(ofn->lpstrFilter))
      .Add("lpstrCustomFilter",
           ofn->lpstrCustomFilter ? Json(Bounded(ofn->lpstrCustomFilter, ofn->nMaxCustFilter)) : "null")
      .Add("nMaxCustFilter", ofn->nMaxCustFilter)
      .Add("nFilterIndex", ofn->nFilterIndex)
      .Add("lpstrFile", ofn->lpstrFile ? Json(Bounded(ofn->lpstrFile, ofn->nMaxFile)) : "null")
      .Add("nMaxFile", ofn->nMaxFile)
      .Add("nMaxFileTitle", ofn->lpstrFileTitle ? ofn->nMaxFileTitle : 0)
      .Add("lpstrInitialDir", Json(ofn->lpstrInitialDir))
      .Add("lpstrTitle", Json(ofn->lpstrTitle))
      .Add("Flags", ofn->Flags)
      .Add("lpstrDefExt", Json(ofn->lpstrDefExt));
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_commDlgError = CDERR_INITIALIZATION;
    log.Add("answer", std::string("\"error\"")).Write();
    return FALSE;
  }
  std::string kind, rest;
  if (!TakeAnswer({"save", "cancel", "save-error", "crash"}, &kind, &rest)) {
    log.Add("answer", std::string("\"closed\"")).Write();
    return FALSE;
  }
  if (kind == "crash") {
    log.Add("answer", std::string("\"crash\"")).Write();
    ::kill(::getpid(), SIGKILL);
  }
  if (kind != "save") {
    if (kind == "save-error") t_commDlgError = static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 0));
    log.Add("answer", Json(Utf8ToWide(kind))).Write();
    return FALSE;
  }
  std::u16string path = Utf8ToWide(rest);
  if (ofn->lpstrDefExt && *ofn->lpstrDefExt && ExtensionDot(path) == std::u16string::npos) {
    path += u"." + std::u16string(ofn->lpstrDefExt, WideLength(ofn->lpstrDefExt));
  }
  log.Add("answer", std::string("\"save\"")).Add("path", Json(path));
  if ((ofn->Flags & OFN_OVERWRITEPROMPT) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    log.Add("overwritePrompt", Json(path));  // the script's answer said yes
  }
  if (path.size() + 1 > ofn->nMaxFile) {
    t_commDlgError = FNERR_BUFFERTOOSMALL;
    ofn->lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(path.size() + 1, 0xFFFF));
    log.Add("error", FNERR_BUFFERTOOSMALL).Write();
    return FALSE;
  }
  log.Write();
  std::copy(path.begin(), path.end(), ofn->lpstrFile);
  ofn->lpstrFile[path.size()] = 0;
  const size_t nameStart = FileNameStart(path);
  const size_t dot = ExtensionDot(path);
  ofn->nFileOffset = static_cast<WORD>(nameStart);
  ofn->nFileExtension = static_cast<WORD>(dot == std::u16string::npos ? path.size() : dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    const std::u16string title = path.substr(nameStart, ofn->nMaxFileTitle - 1);
    std::copy(title.begin(), title.end(), ofn->lpstrFileTitle);
    ofn->lpstrFileTitle[title.size()] = 0;
  }
  return TRUE;
}

int MessageBoxW(HWND hwnd, LPCWSTR text, LPCWSTR caption, UINT type) {
  LogLine log("MessageBoxW");
  log.Add("hWnd", Number(hwnd)).Add("lpText", Json(text)).Add("lpCaption", Json(caption)).Add("uType", type);
  std::string kind, rest;
  int answer = ClosedMessageBoxAnswer(type);
  if (TakeAnswer({"button"}, &kind, &rest)) {
    answer = static_cast<int>(std::strtol(rest.c_str(), nullptr, 0));
    log.Add("answer", std::string("\"button\""));
  } else {
    log.Add("answer", std::string("\"closed\""));
  }
  log.Add("button", static_cast<uint64_t>(answer)).Write();
  return answer;
}
