// Processes, sessions and tokens of the platform: children and their exit
// codes, the handles they inherit, the machine model, tokens and
// impersonation, message waits, system modules and the version.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "psapi.h"
#include "tests/support/pdf_check.h"
#include "tests/support/program_copy.h"
#include "tests/support/temp_dir.h"
#include "tlhelp32.h"
#include "userenv.h"
#include "winspool.h"
#include "windows.h"
#include "wtsapi32.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_sessions.h"

namespace {

using ztp_platform::MachineModel;
using ztp_platform::ModelProcess;
using ztp_platform::ModelSession;
using ztp_test::TempDir;

// The tests expect the account with this uid to be named nobody.
constexpr uint32_t kNobody = 65534;

std::u16string Wide(const std::string& text) { return ztp_platform::Utf8ToWide(text); }

// Owns the two handles of a started child and closes them at the end of its scope. A child that
// never started has none to close, which is what the started flag guards. A copy would close the
// same handles twice.
struct Child {
  PROCESS_INFORMATION info{};
  DWORD error = 0;
  bool started = false;
  ~Child() {
    if (!started) return;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  // Gives up after 10 seconds with a failed expectation but still returns the code it reads, so a
  // caller's comparison may fail as well.
  DWORD Wait() {
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    return code;
  }
};

// Starts the helper (or the program given) with the arguments; its standard
// output goes to output (a file handle) when one is given.
void Start(Child* child, const std::string& arguments, HANDLE output = nullptr,
           const std::vector<HANDLE>& inherit = {}, HANDLE token = nullptr, LPVOID environment = nullptr,
           DWORD flags = 0, const std::string& program = ZTP_CHILD_HELPER) {
  std::u16string line = Wide(program + " " + arguments);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  if (output) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = output;
  }
  std::vector<unsigned char> storage;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    ASSERT_TRUE(InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size));
    ASSERT_TRUE(UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                          const_cast<HANDLE*>(inherit.data()), inherit.size() * sizeof(HANDLE),
                                          nullptr, nullptr));
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  const BOOL inheritHandles = inherit.empty() ? FALSE : TRUE;
  child->started = token ? CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, inheritHandles,
                                                flags, environment, nullptr, &startup.StartupInfo, &child->info)
                         : CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritHandles, flags,
                                          environment, nullptr, &startup.StartupInfo, &child->info);
  child->error = child->started ? 0 : GetLastError();
}

// A file for a child's output, and what it holds.
struct OutputFile {
  std::string path;
  HANDLE handle;
  explicit OutputFile(const TempDir& dir, const std::string& name = "out.txt") : path(dir.File(name)) {
    // Opened with shared reading and writing, so that Text can read the file by its path while
    // this handle is still open.
    handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~OutputFile() { CloseHandle(handle); }
  std::string Text() const { return ztp_test::ReadFileBytes(path); }
};

class Processes : public ::testing::Test {
 protected:
  // The machine model holds for the whole process, so the real machine is put back after each
  // test, even one that stopped at a failed assertion.
  void TearDown() override { ztp_platform::UseThisMachine(); }
};

TEST_F(Processes, ChildrenEndWithTheirExitCodes) {
  Child ends;
  Start(&ends, "exit 7");
  ASSERT_TRUE(ends.started) << ends.error;
  EXPECT_EQ(ends.Wait(), 7u);
  Child wide;  // a code beyond the machine's eight bits
  // Eight bits would keep 199 of this code, as 1223 = 4 * 256 + 199.
  Start(&wide, "exit 1223");
  ASSERT_TRUE(wide.started);
  EXPECT_EQ(wide.Wait(), 1223u);
  EXPECT_EQ(WaitForSingleObject(ends.info.hThread, 0), WAIT_OBJECT_0);  // the main thread ended too
  EXPECT_EQ(GetProcessId(ends.info.hProcess), ends.info.dwProcessId);

  Child runs;
  Start(&runs, "sleep 10000 0");
  ASSERT_TRUE(runs.started);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(runs.info.hProcess, &code));
  // A running process has no exit code yet and reports STILL_ACTIVE instead.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(runs.info.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(TerminateProcess(runs.info.hProcess, 42));
  // The end is waited for before the code is read; 42 is the code given to TerminateProcess, not
  // one the child chose.
  EXPECT_EQ(runs.Wait(), 42u);

  Child missing;
  // Calls CreateProcessW directly because Start puts the helper's path in front of each command
  // line.
  std::u16string line = u"/nonexistent/program arg";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &missing.info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Processes, CommandLinesSplitAsOnWindows) {
  TempDir dir;
  OutputFile out(dir);
  Child child;
  // Backslashes are special just before a quote. The two in a\\b stay two, \" gives a plain quote,
  // and in "4\\" the pair becomes one backslash while the quote after it closes the argument.
  Start(&child, R"(args plain "two words" a\\b 3\"quote "4\\" tail)", out.handle);
  ASSERT_TRUE(child.started) << child.error;
  EXPECT_EQ(child.Wait(), 0u);
  EXPECT_EQ(out.Text(), "[plain]\n[two words]\n[a\\\\b]\n[3\"quote]\n[4\\]\n[tail]\n");
}

TEST_F(Processes, AChildGetsTheEnvironmentItIsGiven) {
  TempDir dir;
  OutputFile out(dir);
  char16_t block[] = u"ZTP_GREETING=hello \u4E2D\0OTHER=1\0";  // the array's own terminator ends the block
  Child child;
  // The flag tells that the block holds UTF-16 text; the child prints it as UTF-8, so U+4E2D comes
  // out as E4 B8 AD.
  Start(&child, "env ZTP_GREETING", out.handle, {}, nullptr, block,
        CREATE_UNICODE_ENVIRONMENT);
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.Wait(), 0u);
  EXPECT_EQ(out.Text(), "hello \xE4\xB8\xAD\n");
}

// A child gets the handles of its list (found under the same values), and
// no other descriptor of the parent.
TEST_F(Processes, AChildInheritsOnlyItsHandleList) {
  TempDir dir;
  OutputFile out(dir), shared(dir, "shared.txt"), other(dir, "other.txt");
  char handle[32];
  // The child is told the handle's value as hex text on its command line, which works because an
  // inherited handle keeps its value.
  std::snprintf(handle, sizeof handle, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(shared.handle)));
  Child writer;
  Start(&writer, std::string("write ") + handle + " through-the-handle", nullptr, {shared.handle});
  ASSERT_TRUE(writer.started) << writer.error;
  EXPECT_EQ(writer.Wait(), 0u);
  EXPECT_EQ(shared.Text(), "through-the-handle");

  Child lister;
  Start(&lister, "fds", out.handle, {shared.handle});
  ASSERT_TRUE(lister.started);
  EXPECT_EQ(lister.Wait(), 0u);
  // 3 is the listed handle; 4 the pipe through which the child's platform
  // layer reports its whole exit code.
  EXPECT_EQ(out.Text(), "0\n1\n2\n3\n4\n");

  // An event cannot cross into another process here.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Child refused;
  // One handle that cannot be inherited makes the whole start fail; the child is not started
  // without it.
  Start(&refused, "exit 0", nullptr, {event});
  EXPECT_FALSE(refused.started);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(event);
}

TEST_F(Processes, AChildReadsItsExactCommandLineAndSharesAMapping) {
  TempDir dir;
  OutputFile out(dir);
  Child child;
  // The doubled spaces, both kinds of quotes and the percent sign must come back character for
  // character, which a line put together again from split arguments would not ensure.
  const std::string arguments = "cmdline  'MARKER'  \"a  b\" 0x%p 4294967295";
  Start(&child, arguments, out.handle);
  ASSERT_TRUE(child.started);
  EXPECT_EQ(child.Wait(), 0u);
  EXPECT_EQ(out.Text(), std::string(ZTP_CHILD_HELPER) + " " + arguments);

  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 520, nullptr);
  ASSERT_NE(mapping, nullptr);
  char handle[32];
  // The cast to 32 bits loses nothing, as mapping handles are kept within that range.
  std::snprintf(handle, sizeof handle, "0x%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(mapping)));
  Child writer;
  Start(&writer, std::string("map ") + handle + " chosen", nullptr, {mapping});
  ASSERT_TRUE(writer.started);
  EXPECT_EQ(writer.Wait(), 0u);
  // The parent maps the memory after the child has ended, so what it reads was written by the
  // other process and outlived it.
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view, "chosen");
  UnmapViewOfFile(view);
  // A child not given the handle cannot map it.
  Child other;
  Start(&other, std::string("map ") + handle + " x");
  ASSERT_TRUE(other.started);
  // The helper hands the error of its failed call back as its exit code.
  EXPECT_EQ(other.Wait(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(mapping);
}

TEST_F(Processes, ModulesOfAddresses) {
  MEMORY_BASIC_INFORMATION info{};
  // The address of a function in the test program must lead to the program's own module, and below
  // that of a platform function to the platform library.
  ASSERT_EQ(VirtualQuery(reinterpret_cast<void*>(&Start), &info, sizeof info), sizeof info);
  EXPECT_EQ(info.AllocationBase, GetModuleHandleW(nullptr));
  ASSERT_EQ(VirtualQuery(reinterpret_cast<void*>(&CreateFileMappingW), &info, sizeof info), sizeof info);
  char16_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(info.AllocationBase), path, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::u16string library(path, n);
  EXPECT_EQ(library.substr(0, 3), u"C:\\");
  EXPECT_NE(library.find(u"\\libztp_platform.so"), std::u16string::npos);
  // Also fails when the path does not lead to a file: the attributes are then all ones, and the
  // directory bit is among them.
  EXPECT_EQ(GetFileAttributesW(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Cut to the buffer.
  EXPECT_EQ(GetModuleFileNameW(static_cast<HMODULE>(info.AllocationBase), path, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(path), u"C:\\");
  int local = 0;
  // An address on the stack belongs to no module, so nothing is reported.
  EXPECT_EQ(VirtualQuery(&local, &info, sizeof info), 0u);
}

TEST_F(Processes, ThisMachineHasTwoSessionsAndItsProcesses) {
  const MachineModel machine = ztp_platform::ReadThisMachine();
  ASSERT_EQ(machine.sessions.size(), 2u);
  EXPECT_EQ(machine.sessions[1].state, static_cast<DWORD>(WTSActive));
  EXPECT_EQ(machine.sessions[1].uid, ::getuid());
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
  DWORD session = 99;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 1u);

  std::vector<DWORD> ids(4096);
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes));
  // The call reports bytes, not entries, so the list is cut to the number of ids written.
  ids.resize(bytes / sizeof(DWORD));
  EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());

  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  char16_t image[MAX_PATH * 4];
  ASSERT_GT(GetProcessImageFileNameW(self, image, MAX_PATH * 4), 0u);
  EXPECT_TRUE(std::u16string(image).ends_with(u"/platform_processes_test"));
  char16_t tiny[4];
  // Unlike GetModuleFileNameW above, this call does not cut the path: too small a buffer gives 0.
  EXPECT_EQ(GetProcessImageFileNameW(self, tiny, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  CloseHandle(self);

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  // The loop ends when the next call fails. The last error then has to say that the list is
  // finished, and it is read before CloseHandle can change it.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    found = found || (entry.th32ProcessID == GetCurrentProcessId() &&
                      std::u16string(entry.szExeFile) == u"platform_processes_test");
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(found);
  CloseHandle(snapshot);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A made-up machine with four sessions: 0 for services, 1 for the user running the test, 2 for
// another user and 3 disconnected. The current process is listed in session 1 under another image
// name, so a test can tell the model's answers from the real ones.
MachineModel ThreeSessions() {
  MachineModel model;
  model.sessions = {{0, WTSDisconnected, u"Services", false, 0},
                    {1, WTSActive, u"Console", true, ::getuid()},
                    {2, WTSActive, u"RDP-Tcp#0", true, kNobody},
                    {3, WTSDisconnected, u"RDP-Tcp#1", true, 0}};
  model.processes = {{4000001, 0, 1, 0, 0, u"C:\\Windows\\System32\\svchost.exe"},
                     {4000002, 0, 2, kNobody, kNobody, u"C:\\Windows\\explorer.exe"},
                     {GetCurrentProcessId(), 0, 1, ::getuid(), ::getgid(), u"C:\\Apps\\Viewer.exe"}};
  return model;
}

TEST_F(Processes, AModelReplacesTheMachine) {
  ztp_platform::SetMachineModel(ThreeSessions());
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(std::u16string(sessions[2].pWinStationName), u"RDP-Tcp#0");
  EXPECT_EQ(sessions[2].State, WTSActive);
  WTSFreeMemory(sessions);
  // The one before the output pointers is the structure version; 2 is refused.
  EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &sessions, &count));

  LPWSTR name = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 2, WTSUserName, &name, &bytes));
  EXPECT_EQ(std::u16string(name), u"nobody");
  // The size is in bytes and takes in the terminator: (6 + 1) * 2 = 14.
  EXPECT_EQ(bytes, 14u);
  WTSFreeMemory(name);
  ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 0, WTSUserName, &name, &bytes));
  // A session without a user is no error: the call succeeds with an empty name.
  EXPECT_EQ(std::u16string(name), u"");
  WTSFreeMemory(name);

  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(4000002, &session));
  EXPECT_EQ(session, 2u);
  HANDLE shell = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 4000002);
  ASSERT_NE(shell, nullptr);
  char16_t image[MAX_PATH];
  ASSERT_GT(GetProcessImageFileNameW(shell, image, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(image), u"C:\\Windows\\explorer.exe");
  EXPECT_EQ(WaitForSingleObject(shell, 20), static_cast<DWORD>(WAIT_TIMEOUT));  // runs as long as the model
  CloseHandle(shell);

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<std::u16string> names;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    names.push_back(entry.szExeFile);
  }
  CloseHandle(snapshot);
  // Just the last part of each image path is listed, in the model's order, and none of the
  // machine's real processes appears.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"svchost.exe", u"explorer.exe", u"Viewer.exe"}));
}

// Asks twice: the first call has no buffer and must fail while telling the size, the second fills
// it. The SID points into that buffer, so the lookup has to happen while it is alive. A SID
// without an account gives a question mark.
std::string UserOfToken(HANDLE token) {
  DWORD size = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<unsigned char> buffer(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
  char16_t name[64], domain[256];
  DWORD nameLength = 64, domainLength = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, name, &nameLength,
                         domain, &domainLength, &use)) {
    return "?";
  }
  return ztp_platform::WideToUtf8(name, nameLength);
}

TEST_F(Processes, TokensTellTheUserAndSession) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_EQ(UserOfToken(token), std::string(getpwuid(::getuid())->pw_name));
  DWORD session = 0, size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size));
  EXPECT_EQ(session, 1u);
  HANDLE thread = nullptr;
  // The thread has not taken on another identity, so it has no token of its own and the process's
  // is not given in its place.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

  ztp_platform::SetMachineModel(ThreeSessions());
  HANDLE user = nullptr;
  // The token of another user's session is for root alone; others are told that they lack the
  // privilege.
  if (::geteuid() == 0) {
    ASSERT_TRUE(WTSQueryUserToken(2, &user));
    EXPECT_EQ(UserOfToken(user), "nobody");
    CloseHandle(user);
  } else {
    EXPECT_FALSE(WTSQueryUserToken(2, &user));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  }
  // Session 0 of the model has no user, so there is no token to give.
  EXPECT_FALSE(WTSQueryUserToken(0, &user));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  ASSERT_TRUE(WTSQueryUserToken(1, &user));  // one's own session
  LPVOID environment = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&environment, user, FALSE));
  bool home = false;
  // The block is a row of terminated strings that ends with an empty one; each step skips a string
  // and its terminator.
  for (const char16_t* p = static_cast<const char16_t*>(environment); *p; p += std::u16string_view(p).size() + 1) {
    home = home || std::u16string_view(p).starts_with(u"HOME=");
  }
  EXPECT_TRUE(home);
  DestroyEnvironmentBlock(environment);
  CloseHandle(user);
  CloseHandle(token);
}

// Another user's identity: for a child, and for this thread. Root only.
TEST_F(Processes, AnotherUsersIdentityNeedsRoot) {
  ztp_platform::SetMachineModel(ThreeSessions());
  if (::geteuid() != 0) {
    HANDLE token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(2, &token));
    GTEST_SKIP() << "needs root";
  }
  HANDLE nobody = nullptr;
  ASSERT_TRUE(WTSQueryUserToken(2, &nobody));
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  OutputFile out(dir);
  ztp_test::ProgramCopy helper(ZTP_CHILD_HELPER, ZTP_PLATFORM_LIBRARY);  // nobody may not reach the build
  ASSERT_FALSE(helper.path().empty());
  Child child;
  LPVOID environment = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&environment, nobody, FALSE));
  Start(&child, "uid", out.handle, {}, nobody, environment, CREATE_UNICODE_ENVIRONMENT, helper.path());
  DestroyEnvironmentBlock(environment);
  ASSERT_TRUE(child.started) << child.error;
  EXPECT_EQ(child.Wait(), 0u);
  EXPECT_EQ(out.Text(), "65534\n");

  // A thread that runs beside the impersonating one.
  HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  uid_t other = 1;
  std::thread beside([&] {
    WaitForSingleObject(asked, INFINITE);
    other = ::geteuid();
  });
  ASSERT_TRUE(ImpersonateLoggedOnUser(nobody));
  EXPECT_EQ(::geteuid(), kNobody);
  HANDLE thread = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
  EXPECT_EQ(UserOfToken(thread), "nobody");
  CloseHandle(thread);
  // Files the thread makes are the user's; other threads stay as they were.
  const std::string made = dir.File("made-as-nobody");
  HANDLE file = CreateFileW(Wide(made).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  SetEvent(asked);
  beside.join();
  CloseHandle(asked);
  EXPECT_EQ(other, 0u);
  EXPECT_TRUE(RevertToSelf());
  EXPECT_EQ(::geteuid(), 0u);
  struct stat st;
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  CloseHandle(nobody);
}

TEST_F(Processes, MessageWaitsWakeForPostedMessages) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  const DWORD self = GetCurrentThreadId();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 30, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  // Posts 20 ms later, so that the message normally arrives while the wait is already under way
  // and has to wake it.
  std::thread poster([self] {
    Sleep(20);
    PostThreadMessageW(self, WM_APP, 1, 2);
  });
  // A message is reported as the index after the last handle, which is 1 for one handle.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  // A mask without posted messages waits for the objects only.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 30, QS_KEY), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(event);
  // The event is set and the earlier message is still unread: the message is reported first, and
  // it need not be new. Once it has been removed, the same wait reports the event.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(Processes, SystemModulesAndTheVersion) {
  HMODULE wts = GetModuleHandleW(u"WTSAPI32.DLL");
  ASSERT_NE(wts, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"wtsapi32"), wts);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(wts, "WTSEnumerateSessionsW")),
            reinterpret_cast<void*>(&WTSEnumerateSessionsW));
  EXPECT_EQ(GetProcAddress(wts, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\wtsapi32.dll"), wts);
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\Winsta.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleW(u"vsandbox.dll"), nullptr);

  char16_t folder[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryW(folder, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(folder), u"C:\\Windows\\System32");
  EXPECT_EQ(GetWindowsDirectoryW(folder, 4), 11u);

  auto atLeast = [](DWORD major, DWORD minor) {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
  };
  EXPECT_TRUE(atLeast(6, 0));
  EXPECT_TRUE(atLeast(6, 3));  // a higher major version wins over the minor
  EXPECT_TRUE(atLeast(10, 0));
  EXPECT_FALSE(atLeast(10, 1));
  EXPECT_FALSE(atLeast(11, 0));
  BOOL wow64 = TRUE;
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);

  // The same version in either structure; a 64-bit processor.
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMajorVersion, 10u);
  EXPECT_EQ(plain.dwMinorVersion, 0u);
  EXPECT_EQ(plain.dwBuildNumber, 19045u);
  EXPECT_EQ(plain.szCSDVersion[0], 0);
  OSVERSIONINFOEXW extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
  EXPECT_EQ(extended.dwBuildNumber, 19045u);
  plain.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExW(&plain));
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
#if defined(__x86_64__)
  EXPECT_EQ(system.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#endif
  EXPECT_GT(system.dwNumberOfProcessors, 0u);
}

// The printer-driver folder is the machine's; sizes count bytes.
TEST_F(Processes, ThePrinterDriverFolder) {
  ztp_test::TempDir machine;
  ASSERT_TRUE(ztp_platform::SetMachineFolder(machine.path()));
  const std::u16string expected = ztp_platform::WindowsPathOf(machine.path() + "/spool/drivers/x64");
  const DWORD bytes = static_cast<DWORD>((expected.size() + 1) * 2);
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, bytes);
  std::vector<char16_t> folder(expected.size() + 1);
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder.data()), bytes - 2,
                                          &needed));
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(folder.data()), bytes, &needed));
  EXPECT_EQ(std::u16string(folder.data()), expected);
  std::u16string environment = u"Windows NT x86";
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, environment.data(), 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  ztp_platform::SetMachineFolder("");
}

}  // namespace
