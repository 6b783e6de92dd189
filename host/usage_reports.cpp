#include "host/usage_reports.h"

#include <cstring>
#include <iterator>
#include <stdexcept>

#include "combaseapi.h"
#include "host/install_root.h"
#include "host/registry_access.h"
#include "host/report_form.h"
#include "host/report_sender.h"
#include "host/user_session.h"
#include "text/text_conv.h"

const char16_t kReportSwitchesKey[] = u"\\\\.\\Software\\Velmora\\Verezi\\6.0\\pdf\\Application Settings";

namespace {

using HttpAgentImpl::Forms::Form;
using HttpAgentImpl::Forms::SetFormValue;

constexpr char16_t kSurveyEvent[] = u"pdf_virtualprinter_usagesurvey";
constexpr char16_t kFontEvent[] = u"pdf_virtualprinter_font";
constexpr size_t kMaxOsDescription = 2047;

struct ReportSwitches {
  bool fileName = true;
  bool application = true;
  bool systemInfo = true;
};

// The printing user's switches; all on when the key cannot be opened, and
// each one on that cannot be read.
ReportSwitches ReadSwitches(DWORD printingProcessId) {
  ReportSwitches switches;
  HKEY key = OpenRegistryKeyPath(kReportSwitchesKey, KEY_QUERY_VALUE, GetPrintingSessionId(printingProcessId));
  if (!key) return switches;
  auto read = [&](const char16_t* name) {
    DWORD value = 0;
    return !ReadRegistryDword(key, name, &value) || value != 0;
  };
  switches.fileName = read(u"FileName_NeedReport");
  switches.application = read(u"UserSoftware_NeedReport");
  switches.systemInfo = read(u"SystemInfo_NeedReport");
  CloseRegistryKey(key);
  return switches;
}

bool IsMarkerSet(const GUID& marker) {
  static const GUID kClear{};
  return std::memcmp(&marker, &kClear, sizeof marker) != 0;
}

const char16_t* OrEmpty(const char16_t* text) { return text ? text : u""; }

// A 64-bit processor, whatever this module was built for.
const char16_t* ProcessorBits() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_IA64:
    case PROCESSOR_ARCHITECTURE_ARM64:
      return u"64";
    default:
      return u"32";
  }
}

// Builds and hands off the start report; false when it was dropped.
bool BuildAndSendStartReport(const char16_t* documentName, const char16_t* imageName, const char16_t* click,
                             DWORD printingProcessId) {
  Form form;
  SetFormValue(form, "click", click ? click : u"start");
  const ReportSwitches switches = ReadSwitches(printingProcessId);
  if (switches.fileName) SetFormValue(form, "filename", OrEmpty(documentName));
  if (switches.application) SetFormValue(form, "appname", OrEmpty(imageName));
  if (switches.systemInfo) {
    char16_t* description = GetOsDescription();
    SetFormValue(form, "sysinfo_version", OrEmpty(description));
    if (description) HeapFree(GetProcessHeap(), 0, description);
    SetFormValue(form, "sysinfo_bit", ProcessorBits());
  }
  char16_t version[64];
  if (!GetDriverVersionString(version, std::size(version))) return false;
  SetFormValue(form, "version", version);
  if (HttpAgentImpl::Forms::ValuesNeedOtherCodePage(form) && IsValidCodePage(CP_UTF8)) {
    form.word = (form.word & ~HttpAgentImpl::Forms::kCodePageMask) | CP_UTF8;
  }
  return SendReportToHelper(kSurveyEvent, form) != FALSE;
}

// A form of one key, in the ANSI code page; false when it was not handed
// off.
bool SendSingleValue(const char16_t* event, const char* key, const char16_t* value) {
  try {
    Form form;
    SetFormValue(form, key, OrEmpty(value));
    return SendReportToHelper(event, form) != FALSE;
  } catch (...) {
    return false;
  }
}

}  // namespace

void StartUsageReport(GUID* marker, const char16_t* documentName, const char16_t* imageName,
                      const char16_t* click, DWORD printingProcessId) {
  bool sent = false;
  try {
    sent = BuildAndSendStartReport(documentName, imageName, click, printingProcessId);
  } catch (...) {
    sent = false;
  }
  if (!marker) return;
  std::memset(marker, 0, sizeof *marker);
  if (!sent) return;
  // The marker must count as set even without a GUID.
  if (FAILED(CoCreateGuid(marker))) std::memset(marker, 0x0C, sizeof *marker);
}

BOOL ReportJobEnd(GUID* marker, BOOL ended) {
  static const char16_t* const kEndTexts[] = {nullptr, u"abnormal_start", u"abnormal_done", u"done"};
  if (!marker) return TRUE;
  const char16_t* text = kEndTexts[(IsMarkerSet(*marker) ? 2 : 0) + (ended ? 1 : 0)];
  if (text && !SendUsageEvent(text)) return FALSE;
  std::memset(marker, 0, sizeof *marker);
  return TRUE;
}

void ReportFontEmbedding(const char16_t* value) { SendSingleValue(kFontEvent, "font", value); }

BOOL SendUsageEvent(const char16_t* click) { return SendSingleValue(kSurveyEvent, "click", click) ? TRUE : FALSE; }

char16_t* GetOsDescription() {
  HKEY key = OpenRegistryKeyByPath(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ);
  if (!key) return nullptr;
  char16_t* product = ReadRegistryString(key, u"ProductName");
  char16_t* version = ReadRegistryString(key, u"CurrentVersion");
  CloseRegistryKey(key);
  OSVERSIONINFOW system{};
  system.dwOSVersionInfoSize = sizeof system;
  std::u16string text;
  const bool known = product && version && GetVersionExW(&system);
  if (known) {
    text = FormatWideString(u"%s %s %s (Build: %d)", product, version, system.szCSDVersion,
                            static_cast<int>(system.dwBuildNumber));
  }
  if (product) HeapFree(GetProcessHeap(), 0, product);
  if (version) HeapFree(GetProcessHeap(), 0, version);
  if (!known) return nullptr;
  if (text.size() > kMaxOsDescription) throw std::length_error("... parameters too long !");
  auto* copy = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), 0, (text.size() + 1) * sizeof(char16_t)));
  if (copy) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

BOOL GetDriverVersionString(char16_t* text, size_t capacity) {
  MEMORY_BASIC_INFORMATION self{};
  char16_t module[MAX_PATH];
  if (!text || capacity == 0 ||
      !VirtualQuery(reinterpret_cast<const void*>(&GetDriverVersionString), &self, sizeof self)) {
    return FALSE;
  }
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(self.AllocationBase), module, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FALSE;
  const std::u16string version = GetFileVersionString(module);
  if (version.empty() || version.size() >= capacity) return FALSE;
  std::memcpy(text, version.c_str(), (version.size() + 1) * sizeof(char16_t));
  return TRUE;
}
