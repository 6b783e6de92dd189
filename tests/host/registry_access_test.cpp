// Key paths, the session user's hive, the value readers, and the two
// install-root lookups, over hives of a machine folder.
#include "host/registry_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/install_root.h"
#include "tests/support/temp_dir.h"
#include "wtsapi32.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_sessions.h"

namespace {

using ztp_platform::Utf8ToWide;
using ztp_platform::WindowsPathOf;

constexpr uint32_t kNobody = 65534;

std::u16string OwnSid() {
  return geteuid() == 0 ? u"S-1-5-18" : Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(geteuid()));
}

std::u16string Take(char16_t* heap) {
  if (!heap) return u"(null)";
  std::u16string text(heap);
  HeapFree(GetProcessHeap(), 0, heap);
  return text;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ztp_platform::SetMachineFolder(dir_.path())); }
  void TearDown() override {
    ztp_platform::UseThisMachine();
    ztp_platform::SetMachineFolder("");
  }

  // Sets a value, its bytes as given, under a full key path it creates.
  static void Set(const std::u16string& keyPath, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = CreateRegistryKeyByPath(keyPath.c_str(), KEY_WRITE, nullptr);
    ASSERT_NE(key, nullptr) << GetLastError();
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    CloseRegistryKey(key);
  }
  static void SetString(const std::u16string& keyPath, const char16_t* name, const std::u16string& text) {
    Set(keyPath, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
  }

  std::string Folder(const std::string& name) const {
    const std::string path = dir_.File(name);
    std::system(("mkdir -p '" + path + "'").c_str());
    return path;
  }

  ztp_test::TempDir dir_;
};

TEST_F(Registry, KeyPathsAndTheirRoots) {
  const std::u16string users = u"HKEY_USERS\\" + OwnSid();
  struct Mapped {
    const char16_t* path;
    std::u16string expected;
  };
  const Mapped mapped[] = {
      {u"\\\\.\\Software\\X", users + u"\\Software\\X"},
      {u"\\\\.\\\\Software\\X", users + u"\\Software\\X"},
      {u"Software\\X", u"(null)"},
      {u"//./Software\\X", u"(null)"},
  };
  for (const Mapped& m : mapped) {
    EXPECT_EQ(Take(MapUserHiveKeyPath(m.path)), m.expected);
    if (m.expected == u"(null)") {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  EXPECT_EQ(Take(SidToString()), OwnSid());

  struct Split {
    const char16_t* path;
    HKEY root;
    const char16_t* rest;
    DWORD error;
  };
  const Split splits[] = {
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\A", HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0},
      {u"hkey_users\\S-1-5-18\\x", HKEY_USERS, u"S-1-5-18\\x", 0},
      {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG, u"", 0},
      {u"HKEY_CLASSES_ROOT\\.pdf", HKEY_CLASSES_ROOT, u".pdf", 0},
      {u"HKEY_\\SOFTWARE", nullptr, nullptr, ERROR_PATH_NOT_FOUND},
      {u"HKEY_", nullptr, nullptr, ERROR_PATH_NOT_FOUND},
      {u"HKEY_LOCAL_MACHINEX\\A", nullptr, nullptr, ERROR_PATH_NOT_FOUND},
      {u"", nullptr, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Split& s : splits) {
    const char16_t* rest = u"unset";
    EXPECT_EQ(SplitRootKey(s.path, &rest), s.root) << std::u16string(s.path).size();
    if (s.root) {
      EXPECT_EQ(std::u16string(rest), s.rest);
    } else {
      EXPECT_EQ(rest, nullptr);
      EXPECT_EQ(GetLastError(), s.error);
    }
  }
}

TEST_F(Registry, ReadersCheckTypesAndTerminate) {
  const std::u16string key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Duv\\QOR";
  const DWORD one = 1;
  Set(key, u"DisableAutoOpenPdf", REG_SZ, u"1", 4);  // a DWORD stored as a string
  Set(key, u"Dword", REG_DWORD, &one, 4);
  Set(key, u"Unterminated", REG_SZ, u"C:\\V", 8);
  Set(key, u"Binary", REG_BINARY, "ab", 2);
  HKEY k = OpenRegistryKeyByPath(key.c_str(), KEY_READ);
  ASSERT_NE(k, nullptr);
  DWORD value = 0;
  EXPECT_FALSE(ReadRegistryDword(k, u"DisableAutoOpenPdf", &value));
  EXPECT_EQ(GetLastError(), 1630u);
  EXPECT_TRUE(ReadRegistryDword(k, u"Dword", &value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(Take(ReadRegistryString(k, u"Unterminated")), u"C:\\V");
  EXPECT_EQ(Take(ReadRegistryString(k, u"Binary")), u"(null)");
  EXPECT_EQ(GetLastError(), 1630u);
  EXPECT_EQ(Take(ReadRegistryString(k, u"Missing")), u"(null)");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseRegistryKey(k);

  // The 32-bit view first; a value too long for the buffer is not read.
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Velmora\\Views", u"Root", u"thirty-two");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Views", u"Root", u"sixty-four");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Views", u"Only64", u"64");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Views", u"Long", std::u16string(300, u'x'));
  char16_t buffer[MAX_PATH];
  EXPECT_EQ(ReadRegistryStringValue(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Views", u"Root", buffer), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"thirty-two");
  EXPECT_EQ(ReadRegistryStringValue(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Views", u"Only64", buffer), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"64");
  EXPECT_EQ(ReadRegistryStringValue(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Views", u"Long", buffer), E_FAIL);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(Registry, TheUserHivePrefixReadsTheSessionUsersHive) {
  SetString(u"HKEY_USERS\\" + OwnSid() + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
            u"Desktop", u"C:\\Users\\u\\Desktop");
  HKEY key = OpenRegistryKeyPath(u"\\\\.\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                 KEY_READ);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(Take(ReadRegistryString(key, u"Desktop")), u"C:\\Users\\u\\Desktop");
  CloseRegistryKey(key);
  EXPECT_EQ(OpenRegistryKeyPath(u"HKEY_LOCAL_MACHINE\\Software", KEY_READ), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_NE(OpenCurrentUserKey(), nullptr);

  // Nobody logged on: every user-hive path fails.
  ztp_platform::MachineModel empty;
  empty.sessions = {{0, WTSDisconnected, u"Services", false, 0}};
  ztp_platform::SetMachineModel(empty);
  EXPECT_EQ(OpenRegistryKeyPath(u"\\\\.\\Software", KEY_READ), nullptr);
  EXPECT_EQ(OpenCurrentUserKey(), nullptr);
  EXPECT_FALSE(RunsAsSessionUser());
}

// Other users' hives: the session's token names the user, and the kept key
// of one user is never another's.
TEST_F(Registry, EachSessionUserHasTheirOwnHive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (another user's token)";
  const std::u16string nobody = Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(kNobody));
  SetString(u"HKEY_USERS\\S-1-5-18\\Software\\Who", u"Name", u"root");
  SetString(u"HKEY_USERS\\" + nobody + u"\\Software\\Who", u"Name", u"nobody");
  ztp_platform::MachineModel model;
  model.sessions = {{0, WTSDisconnected, u"Services", false, 0},
                    {1, WTSActive, u"Console", true, 0},
                    {2, WTSActive, u"RDP-Tcp#0", true, kNobody}};
  ztp_platform::SetMachineModel(model);
  EXPECT_EQ(Take(SidToString()), nobody);  // the last active session
  EXPECT_EQ(ReadUserThenMachineString(u"Software\\Who", u"Name", true), u"nobody");
  EXPECT_EQ(ReadUserThenMachineString(u"Software\\Who", u"Name", true, 1), u"root");
  EXPECT_NE(OpenCurrentUserKey(1), OpenCurrentUserKey(2));
  EXPECT_FALSE(RunsAsSessionUser());
  EXPECT_TRUE(RunsAsSessionUser(1));
}

TEST_F(Registry, TheSuiteRootFromEitherKey) {
  EXPECT_EQ(Take(GetSuiteRoot()), u"(null)");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\PDF\\Common", u"InstallRoot", u"C:\\PDF");
  EXPECT_EQ(Take(GetSuiteRoot()), u"C:\\PDF");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot", u"");
  EXPECT_EQ(Take(GetSuiteRoot()), u"C:\\PDF");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot", u"C:\\Verezi");
  EXPECT_EQ(Take(GetSuiteRoot()), u"C:\\Verezi");
  // A root that is not a full path would be the current folder's: none.
  for (const char16_t* relative : {u"rel", u".\\rel", u"\\rel", u"C:rel"}) {
    SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot", relative);
    EXPECT_EQ(Take(GetSuiteRoot()), u"C:\\PDF");
    SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\PDF\\Common", u"InstallRoot", relative);
    EXPECT_EQ(Take(GetSuiteRoot()), u"(null)");
    SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\PDF\\Common", u"InstallRoot", u"C:\\PDF");
  }
}

TEST_F(Registry, PathsAreMadeCanonicalAfterTheirSlashesTurn) {
  EXPECT_EQ(CanonicalizePath(u"\"C:/Program Files/Verezi/../Verezi 6\""), u"C:\\Program Files\\Verezi 6");
  EXPECT_EQ(CanonicalizePath(u"C:\\a\\.\\b\\"), u"C:\\a\\b\\");
  EXPECT_EQ(CanonicalizePath(std::u16string(MAX_PATH, u'a')), u"");
}

// The cloud service's folder, by a program that asks from a folder of its
// own: the rules see its folder and its name.
class InstallRoot : public Registry {
 protected:
  // The probe started as dir/name (a link to it, or a copy with a version).
  std::string Probe(const std::string& folder, const std::string& name, bool sessionUser,
                    const char* version = nullptr) {
    const std::string program = folder + "/" + name;
    if (!version) {
      EXPECT_EQ(symlink(ZTP_INSTALL_ROOT_PROBE, program.c_str()), 0);
    } else {
      // The version section holds one VS_FIXEDFILEINFO.
      unsigned parts[4];
      std::sscanf(version, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
      uint32_t fixed[13] = {0xFEEF04BD, 0x10000, parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
      const std::string blob = folder + "/version.bin";
      FILE* out = std::fopen(blob.c_str(), "wb");
      std::fwrite(fixed, sizeof fixed, 1, out);
      std::fclose(out);
      const std::string command = "objcopy --add-section .ztp_version='" + blob + "' '" ZTP_INSTALL_ROOT_PROBE "' '" +
                                  program + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
    FILE* pipe = popen(("cd '" + folder + "' && '" + program + "' " + (sessionUser ? "1" : "0")).c_str(), "r");
    std::string answer;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) answer += buffer;
    if (pipe) pclose(pipe);
    return answer;
  }
  static std::string W(const std::string& machinePath) {
    const std::u16string path = WindowsPathOf(machinePath);
    return ztp_platform::WideToUtf8(path.data(), path.size());
  }
};

TEST_F(InstallRoot, TheFirstRuleThatApplies) {
  // 1: a folder holding zel.dll is the answer itself.
  const std::string own = Folder("own");
  std::fclose(std::fopen((own + "/zel.dll").c_str(), "w"));
  EXPECT_EQ(Probe(own, "anything.exe", true), W(own));

  // 2: InstallRoot from the user's hive; one naming a missing folder gives
  // way to LocationRoot, from the machine's keys.
  const std::string plain = Folder("plain");
  const std::string suite = Folder("Verezi"), location = Folder("Location");
  const std::u16string user = u"HKEY_USERS\\" + OwnSid() + u"\\Software\\Velmora\\Verezi\\6.0\\Common";
  SetString(user, u"InstallRoot", WindowsPathOf(suite));
  EXPECT_EQ(Probe(plain, "a.exe", true), W(suite) + "\\corvale");
  SetString(user, u"InstallRoot", WindowsPathOf(dir_.File("Missing")));
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora Verezi",
            u"LocationRoot", u"\"" + WindowsPathOf(location) + u"/\"");
  EXPECT_EQ(Probe(plain, "b.exe", true), W(location) + "\\corvale");
  // Roots that are not full paths name nothing, even where the program's
  // current folder holds them; the user's hive's root too.
  Folder("plain/rel");
  SetString(user, u"InstallRoot", u"rel");
  EXPECT_EQ(Probe(plain, "r1.exe", true), W(location) + "\\corvale");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora Verezi",
            u"LocationRoot", u".\\rel");
  EXPECT_EQ(Probe(plain, "r2.exe", true), "");

  // 3: the launcher's folder, its version, corvale; 4: nothing.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft");
  const std::string launcher = Folder("launcher");
  Folder("launcher/6.0.2.117/corvale");
  EXPECT_EQ(Probe(launcher, "zellaunch.exe", true, "6.0.2.117"), W(launcher) + "\\6.0.2.117\\corvale");
  EXPECT_EQ(Probe(plain, "c.exe", true), "");
}

// The system's account never takes a program's folder from a user's hive.
TEST_F(InstallRoot, AnotherAccountReadsOnlyTheMachinesKeys) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (another user's token)";
  const std::string plain = Folder("plain");
  const std::string planted = Folder("planted"), machine = Folder("machine");
  const std::u16string nobody = Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(kNobody));
  SetString(u"HKEY_USERS\\" + nobody + u"\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot",
            WindowsPathOf(planted));
  // The probe's own process sees this machine: its active session is the
  // user who runs it, so the user is made another by a model in the probe.
  setenv("ZTP_PROBE_SESSION_USER", std::to_string(kNobody).c_str(), 1);
  EXPECT_EQ(Probe(plain, "d.exe", true), "");
  SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot", WindowsPathOf(machine));
  EXPECT_EQ(Probe(plain, "e.exe", true), W(machine) + "\\corvale");
  unsetenv("ZTP_PROBE_SESSION_USER");
  // Without the session flag the caller's own hive is read: its own.
  SetString(u"HKEY_USERS\\S-1-5-18\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot", WindowsPathOf(planted));
  EXPECT_EQ(Probe(plain, "f.exe", false), W(planted) + "\\corvale");
}

}  // namespace
