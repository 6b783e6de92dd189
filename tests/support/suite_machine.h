// A machine of the test's own (a machine folder) with the suite's programs
// installed as the stand-in that records how it was started: the viewer
// and the cloud service below the suite's root, the report sender in the
// printer-driver folder. Their records come back from
// programs.log as JSON.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pdf_check.h"
#include "tests/support/temp_dir.h"
#include "windows.h"
#include "ztp_platform_machine.h"
#include "ztp_platform_paths.h"

namespace ztp_test {

class SuiteMachine {
 public:
  // suiteProgram: the stand-in's file.
  explicit SuiteMachine(std::string suiteProgram) : program_(std::move(suiteProgram)) {
    ztp_platform::SetMachineFolder(machine_.path());
  }
  ~SuiteMachine() { ztp_platform::SetMachineFolder(""); }
  SuiteMachine(const SuiteMachine&) = delete;
  SuiteMachine& operator=(const SuiteMachine&) = delete;

  const std::string& folder() const { return machine_.path(); }
  std::string File(const std::string& name) const { return machine_.File(name); }

  // The stand-in under a path of the machine folder (folders made).
  std::string Install(const std::string& relative) const {
    const std::string path = machine_.File(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(program_, path);
    return path;
  }
  // Points the programs installed so far, and those installed from now on,
  // at another file of the stand-in: a copy that another user can reach
  // (program_copy.h), for programs started as that user.
  void UseProgram(const std::string& program) {
    std::vector<std::filesystem::path> installed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.path())) {
      if (entry.is_symlink() && std::filesystem::read_symlink(entry.path()) == program_) installed.push_back(entry.path());
    }
    for (const auto& path : installed) {
      std::filesystem::remove(path);
      std::filesystem::create_symlink(program, path);
    }
    program_ = program;
  }
  // The viewer and the cloud service in "<root>\corvale", root being the
  // suite's root that HKLM's InstallRoot names; the root.
  std::string InstallSuite(const std::string& root = "Suite Root") const {
    Install(root + "/corvale/davera.exe");
    Install(root + "/corvale/varuzoruroz.exe");
    SetString(u"HKEY_LOCAL_MACHINE\\Software\\Velmora\\Verezi\\6.0\\Common", u"InstallRoot", Windows(File(root)));
    return File(root);
  }
  // The report sender in the printer-driver folder; its folder.
  std::string InstallSender() const {
    Install("spool/drivers/x64/3/virud.exe");
    return File("spool/drivers/x64/3");
  }

  static std::u16string Windows(const std::string& path) { return ztp_platform::WindowsPathOf(path); }
  // The bytes of a Base64 text (the cloud service's parameters).
  static std::string DecodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
      const size_t digit = alphabet.find(c);
      if (digit == std::string::npos) break;
      value = value << 6 | static_cast<unsigned>(digit);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += static_cast<char>((value >> bits) & 0xFF);
      }
    }
    return out;
  }
  static std::string Utf8(const std::u16string& text) { return ztp_platform::WideToUtf8(text.data(), text.size()); }

  // Sets a value under a full key path (HKEY_...), made when missing.
  static void Set(const std::u16string& keyPath, const char16_t* name, DWORD type, const void* data, DWORD size) {
    const size_t slash = keyPath.find(u'\\');
    const std::u16string rootName = keyPath.substr(0, slash);
    HKEY root = rootName == u"HKEY_USERS" ? HKEY_USERS : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    RegCreateKeyExW(root, keyPath.substr(slash + 1).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                    &key, nullptr);
    if (!key) return;
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  static void SetString(const std::u16string& keyPath, const char16_t* name, const std::u16string& text) {
    Set(keyPath, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
  }
  static void SetDword(const std::u16string& keyPath, const char16_t* name, DWORD value) {
    Set(keyPath, name, REG_DWORD, &value, sizeof value);
  }

  // The records of programs.log, in the order they were written.
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::istringstream in(ReadFileBytes(machine_.File("programs.log")));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) records.push_back(nlohmann::json::parse(line));
    }
    return records;
  }
  // The records once there are at least count of them (or the time is up).
  std::vector<nlohmann::json> WaitForRecords(size_t count, int seconds = 10) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<nlohmann::json> records = Records();
    while (records.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      records = Records();
    }
    return records;
  }
  // The records of one program.
  std::vector<nlohmann::json> RecordsOf(const std::string& program) const {
    std::vector<nlohmann::json> out;
    for (const auto& record : Records()) {
      if (record["program"] == program) out.push_back(record);
    }
    return out;
  }

 private:
  std::string program_;
  TempDir machine_;
};

}  // namespace ztp_test
