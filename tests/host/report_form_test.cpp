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
