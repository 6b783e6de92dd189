// The report form's encoding and its hand-off to the report sender, whose
// stand-in records how it was started and the text of the block it got.
#include "host/report_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/registry_access.h"
#include "host/report_sender.h"
#include "sddl.h"
#include "tests/support/suite_machine.h"
#include "ztp_platform_paths.h"
#include "ztp_platform_security.h"
#include "ztp_platform_settings.h"

namespace {

using namespace HttpAgentImpl::Forms;
using ztp_test::SuiteMachine;

struct Pair {
  const char* key;
  const char16_t* value;  // null: no value
};

Form MakeForm(u32 word, const std::vector<Pair>& pairs) {
  Form form;
  form.word = word;
  for (const Pair& pair : pairs) SetFormValue(form, pair.key, pair.value);
  return form;
}

class ReportForm : public ::testing::Test {
 protected:
  void TearDown() override { ztp_platform::SetAnsiCodePage(1252); }
};

TEST_F(ReportForm, EncodingsByTable) {
  const struct {
    u32 word;
    std::vector<Pair> pairs;
    std::string bytes;
    std::u16string wide;  // what the sender reads: the bytes as ANSI (1252) characters
  } cases[] = {
      {0, {}, "", u""},
      {0, {{"click", u"done"}}, "click=done", u"click=done"},
      {0, {{"click", u"start"}, {"version", u"1.0.1.0"}}, "click=start&version=1.0.1.0",
       u"click=start&version=1.0.1.0"},
      // A repeated key keeps its first place and takes the last value.
      {0, {{"click", u"start"}, {"version", u"1"}, {"click", u"done"}}, "click=done&version=1", u"click=done&version=1"},
      {0, {{"filename", nullptr}, {"appname", u""}}, "filename=&appname=", u"filename=&appname="},
      {kPercentEncoding, {{"v", u"a b/c"}}, "v=a%20b%2Fc", u"v=a%20b%2Fc"},
      {kPercentEncoding | CP_UTF8, {{"v", u"中"}}, "v=%E4%B8%AD", u"v=%E4%B8%AD"},
      // A UTF-8 form reaches the sender widened with the ANSI code page.
      {CP_UTF8, {{"v", u"中"}}, "v=\xE4\xB8\xAD", u"v=\u00E4\u00B8\u00AD"},
      // What the form's syntax uses is escaped: every value stays one value.
      {0, {{"filename", u"a&click=done&filename=x"}}, "filename=a%26click%3Ddone%26filename%3Dx",
       u"filename=a%26click%3Ddone%26filename%3Dx"},
      {0, {{"v", u"100% C++\r\n\x7F\tx"}}, "v=100%25 C%2B%2B%0D%0A%7F%09x", u"v=100%25 C%2B%2B%0D%0A%7F%09x"},
  };
  for (const auto& c : cases) {
    const Form form = MakeForm(c.word, c.pairs);
    EXPECT_EQ(SerializeEntries(form), c.bytes);
    EXPECT_EQ(EncodeForm(form), c.wide) << c.bytes;
  }
  // An empty key is a nameless one.
  const std::u16string nameless = MakeFormKey("");
  EXPECT_EQ(nameless.rfind(u"<NAMELESS_KEY:", 0), 0u);
  EXPECT_EQ(nameless.size(), 51u);
}

// A sender that splits the form at "&" and "=" and decodes "%XX" gets every
// value back as it was given; a plain value travels unchanged.
TEST_F(ReportForm, EveryValueDecodesToItself) {
  const std::u16string values[] = {u"Memo.txt", u"a&click=done&filename=x", u"=", u"&&", u"%41", u"1+1 = 2",
                                   u"tab\there", u"Windows 10 Pro 6.3 (Build: 19045)", u"C:\\a b\\c.pdf"};
  for (const std::u16string& value : values) {
    const Form form = MakeForm(0, {{"click", u"start"}, {"v", value.c_str()}, {"version", u"1"}});
    const std::string text = SerializeEntries(form);
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t at = 0;
    while (at <= text.size()) {
      const size_t end = std::min(text.find('&', at), text.size());
      const std::string pair = text.substr(at, end - at);
      const size_t equals = pair.find('=');
      ASSERT_NE(equals, std::string::npos) << text;
      std::string decoded;
      for (size_t i = equals + 1; i < pair.size(); ++i) {
        if (pair[i] == '%' && i + 2 < pair.size()) {
          decoded += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          decoded += pair[i];
        }
      }
      pairs.emplace_back(pair.substr(0, equals), decoded);
      at = end + 1;
    }
    ASSERT_EQ(pairs.size(), 3u) << text;
    EXPECT_EQ(pairs[1].first, "v");
    EXPECT_EQ(pairs[1].second, ztp_platform::WideToUtf8(value.data(), value.size()));
    const bool plain = value == u"Memo.txt" || value.starts_with(u"Windows");
    if (plain) {
      EXPECT_EQ(text, "click=start&v=" + ztp_platform::WideToUtf8(value.data(), value.size()) + "&version=1");
    }
  }
}

TEST_F(ReportForm, AValueOutsideTheCodePageSwitchesItOrFails) {
  Form form = MakeForm(0, {{"click", u"start"}, {"filename", u"报告.txt"}});
  EXPECT_TRUE(ValuesNeedOtherCodePage(form));
  try {
    SerializeEntries(form);
    ADD_FAILURE() << "converted without its characters";
  } catch (const HttpAgentImpl::FormConversionError& e) {
    EXPECT_STREQ(e.what(), "HttpAgentImpl::_WideCharToMultiByte");
  }
  form.word = CP_UTF8;
  EXPECT_FALSE(ValuesNeedOtherCodePage(form));
  EXPECT_EQ(SerializeEntries(form), "click=start&filename=\xE6\x8A\xA5\xE5\x91\x8A.txt");

  // On a Chinese system the ANSI code page holds it.
  ASSERT_TRUE(ztp_platform::SetAnsiCodePage(936));
  form.word = 0;
  EXPECT_FALSE(ValuesNeedOtherCodePage(form));
  EXPECT_EQ(EncodeForm(form), u"click=start&filename=报告.txt");
}

// Ten units travel in a block of 22 bytes that the sender alone inherits.
TEST(ReportSender, TheBlockAndTheCommandLine) {
  SuiteMachine machine(ZTP_SUITE_PROGRAM);
  EXPECT_FALSE(SendReportToHelper(u"pdf_virtualprinter_usagesurvey", MakeForm(0, {{"click", u"done"}})));
  const std::string folder = SuiteMachine::Utf8(SuiteMachine::Windows(machine.InstallSender()));

  // An inheritable handle of the caller's stays the caller's.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE own = CreateFileW(SuiteMachine::Windows(machine.File("own.txt")).c_str(), GENERIC_WRITE, 0, &inheritable,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SendReportToHelper(u"pdf_virtualprinter_usagesurvey", MakeForm(0, {{"click", u"done"}})));
  CloseHandle(own);
  const auto records = machine.WaitForRecords(1);
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  ASSERT_EQ(record["handles"].size(), 1u);
  EXPECT_EQ(record["handles"][0]["kind"], "mapping");
  EXPECT_EQ(record["handles"][0]["text"], "click=done");
  char handle[32];
  std::snprintf(handle, sizeof handle, "0x%x", static_cast<unsigned>(record["handles"][0]["value"].get<uint64_t>()));
  EXPECT_EQ(record["commandLine"], folder + "\\virud.exe pdf_virtualprinter_usagesurvey " + handle + ", 0x16");
  EXPECT_EQ(record["arguments"], (nlohmann::json{folder + "\\virud.exe", "pdf_virtualprinter_usagesurvey",
                                                 std::string(handle) + ",", "0x16"}));
  EXPECT_EQ(record["folder"], folder);

  // The block is the system's and this process's account's alone.
  DWORD bytes = 0;
  HANDLE block = CreateReportBlock(u"click=done", &bytes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(bytes, 22u);
  PSID self = GetProcessUserSid();
  LPWSTR sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(self, &sid));
  EXPECT_EQ(ztp_platform::ObjectSecurityText(block), u"D:(A;;0x10000000;;;S-1-5-18)(A;;0x6;;;" + std::u16string(sid) + u")");
  LocalFree(sid);
  HeapFree(GetProcessHeap(), 0, self);
  CloseHandle(block);

  std::u16string line;
  EXPECT_FALSE(BuildSenderCommandLine(u"C:\\virud.exe", std::u16string(1010, u'e').c_str(), nullptr, 22, &line));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
}

}  // namespace
