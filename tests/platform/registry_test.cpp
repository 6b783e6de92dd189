#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

namespace {

class PlatformRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ztp_platform::SetMachineFolder(dir_.path())); }
  void TearDown() override { ztp_platform::SetMachineFolder(""); }

  // Sets a value under a key it creates; the bytes exactly as given.
  static void Put(HKEY root, const char16_t* key, const char16_t* name, DWORD type, const void* data,
                  DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
  }

  // The value's status, type and bytes.
  static LSTATUS Get(HKEY root, const char16_t* key, const char16_t* name, DWORD* type, std::string* bytes,
                     REGSAM view = 0) {
    HKEY k = nullptr;
    LSTATUS status = RegOpenKeyExW(root, key, 0, KEY_READ | view, &k);
    if (status != ERROR_SUCCESS) return status;
    DWORD size = 0;
    status = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
      bytes->assign(size, '\0');
      status = RegQueryValueExW(k, name, nullptr, type, reinterpret_cast<BYTE*>(bytes->data()), &size);
    }
    RegCloseKey(k);
    return status;
  }

  ztp_test::TempDir dir_;
};

TEST_F(PlatformRegistry, ValuesKeepTheirTypeAndBytes) {
  // A string without its terminator, and a DWORD stored as a string.
  Put(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Common", u"InstallRoot", REG_SZ, u"C:\\V", 8);
  Put(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Common", u"Flag", REG_SZ, u"1", 4);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"SOFTWARE\\velmora\\COMMON", u"installroot", &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, std::string("C\0:\0\\\0V\0", 8));
  ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Common", u"Flag", &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes.size(), 4u);

  // A buffer too small says how much is needed; a missing value or key is 2.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Common", 0, KEY_READ, &k), ERROR_SUCCESS);
  BYTE small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(k, u"InstallRoot", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A key opened for reading is not written through.
  EXPECT_EQ(RegSetValueExW(k, u"X", 0, REG_DWORD, small, 4), ERROR_ACCESS_DENIED);
  RegCloseKey(k);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Missing", u"X", &type, &bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"\\Software", u"X", &type, &bytes), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\\\Velmora", u"X", &type, &bytes), ERROR_BAD_PATHNAME);

  // Deleting a tree takes the keys below it.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Velmora"), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Common", u"Flag", &type, &bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(PlatformRegistry, The32BitViewReadsWow6432Node) {
  DWORD one = 1, two = 2;
  Put(HKEY_LOCAL_MACHINE, u"Software\\WOW6432Node\\Velmora", u"V", REG_DWORD, &one, 4);
  Put(HKEY_LOCAL_MACHINE, u"Software\\Velmora", u"V", REG_DWORD, &two, 4);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\Velmora", u"V", &type, &bytes, KEY_WOW64_32KEY), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\1\0\0\0", 4));
  ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\Velmora", u"V", &type, &bytes, KEY_WOW64_64KEY), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\2\0\0\0", 4));
  // Keys opened below a 32-bit key stay in its view.
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ | KEY_WOW64_32KEY, &software), ERROR_SUCCESS);
  ASSERT_EQ(Get(software, u"Velmora", u"V", &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\1\0\0\0", 4));
  RegCloseKey(software);
}

TEST_F(PlatformRegistry, CurrentUserIsTheHiveOfTheThreadsIdentity) {
  const std::u16string sid = geteuid() == 0 ? u"S-1-5-18" : ztp_platform::Utf8ToWide("S-1-5-21-0-0-0-" + std::to_string(geteuid()));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenCurrentUser(KEY_READ, &k), ERROR_FILE_NOT_FOUND);  // no hive yet
  const std::u16string key = sid + u"\\Software\\Microsoft";
  Put(HKEY_USERS, key.c_str(), u"Desktop", REG_SZ, u"D", 4);
  DWORD type = 0;
  std::string bytes;
  EXPECT_EQ(Get(HKEY_CURRENT_USER, u"Software\\Microsoft", u"Desktop", &type, &bytes), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenCurrentUser(KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(Get(k, u"Software\\Microsoft", u"Desktop", &type, &bytes), ERROR_SUCCESS);
  RegCloseKey(k);
  // Another user's hive is another file, and a key name cannot leave the
  // registry's folder.
  Put(HKEY_USERS, u"S-1-5-21-0-0-0-4242\\Software", u"A", REG_SZ, u"x", 2);
  Put(HKEY_USERS, u"..\\Software", u"A", REG_SZ, u"x", 2);
  EXPECT_EQ(access(dir_.File("registry/HKU/S-1-5-21-0-0-0-4242.hive").c_str(), F_OK), 0);
  EXPECT_NE(access(dir_.File("registry/Software").c_str(), F_OK), 0);
  EXPECT_EQ(Get(HKEY_USERS, u"..\\Software", u"A", &type, &bytes), ERROR_SUCCESS);
}

TEST_F(PlatformRegistry, OtherProcessesSeeTheSameHives) {
  DWORD seven = 7;
  Put(HKEY_LOCAL_MACHINE, u"Software\\Shared", u"N", REG_DWORD, &seven, 4);
  const pid_t pid = fork();
  if (pid == 0) {
    DWORD type = 0, value = 0, size = 4;
    HKEY k = nullptr;
    bool ok = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &k) == ERROR_SUCCESS &&
              RegQueryValueExW(k, u"N", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
    DWORD eight = 8;
    ok = ok && RegCloseKey(k) == ERROR_SUCCESS &&
         RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) ==
             ERROR_SUCCESS &&
         RegSetValueExW(k, u"M", 0, REG_DWORD, reinterpret_cast<BYTE*>(&eight), 4) == ERROR_SUCCESS;
    _exit(ok && value == 7 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DWORD type = 0;
  std::string bytes;
  ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\Shared", u"M", &type, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\x08\0\0\0", 4));
  ASSERT_EQ(Get(HKEY_LOCAL_MACHINE, u"Software\\Shared", u"N", &type, &bytes), ERROR_SUCCESS);
}

TEST_F(PlatformRegistry, ADamagedHiveIsNeverWrittenOver) {
  std::system(("mkdir -p '" + dir_.File("registry") + "' && printf 'not a hive' > '" + dir_.File("registry/HKLM.hive") +
               "'").c_str());
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_BADDB);
  FILE* file = std::fopen(dir_.File("registry/HKLM.hive").c_str(), "r");
  char text[32] = {};
  ASSERT_NE(file, nullptr);
  std::fgets(text, sizeof text, file);
  std::fclose(file);
  EXPECT_STREQ(text, "not a hive");
}

// A hive that is no regular file, or far larger than any hive, is refused as
// a damaged one at once: nothing is read to its end, nothing written over.
// Each case runs in a child with an alarm, so that a hive read without a
// limit fails the case instead of the whole run.
TEST_F(PlatformRegistry, HivesThatAreNoFilesOrTooLargeAreRefusedAtOnce) {
  const std::string hive = dir_.File("registry/HKLM.hive");
  const std::string q = "'" + hive + "'";
  struct Case {
    const char* what;
    std::string make;
  } cases[] = {
      {"a link to a device that never ends", "ln -s /dev/zero " + q},
      {"a pipe nobody writes to", "mkfifo " + q},
      {"a folder", "mkdir " + q},
      {"a hive of 4 GB", "printf 'ztp-registry-hive 1\\n' > " + q + " && truncate -s 4G " + q},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system(("rm -rf " + q + " && mkdir -p '" + dir_.File("registry") + "' && " + c.make).c_str()), 0)
        << c.what;
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(5);
      HKEY k = nullptr;
      const bool refused =
          RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &k) == ERROR_FILE_NOT_FOUND &&
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) ==
              ERROR_BADDB;
      _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
  }
  struct stat info;
  ASSERT_EQ(stat(hive.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 4ll << 30);  // not written over
}

TEST(PlatformRegistryWithoutMachine, IsEmptyAndReadOnly) {
  ztp_platform::SetMachineFolder("");
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\X", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

}  // namespace
