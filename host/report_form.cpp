#include "host/report_form.h"

#include <cstring>
#include <new>

#include "combaseapi.h"
#include "text/text_conv.h"

namespace HttpAgentImpl {
namespace {

constexpr size_t kMaxValueCharacters = 0x3FFFFFFF;

// UTF-7 and UTF-8 hold every character: they are never asked whether a
// default character was used (Windows refuses the question for them).
bool AsksForDefaultCharacter(UINT codePage) { return codePage != CP_UTF7 && codePage != CP_UTF8; }

// The text in the code page; false when a character has no form there or
// nothing comes of a non-empty text.
bool Convert(UINT codePage, const std::u16string& text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  const int units = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  BOOL* askDefault = AsksForDefaultCharacter(codePage) ? &usedDefault : nullptr;
  const int bytes = WideCharToMultiByte(codePage, 0, text.data(), units, nullptr, 0, nullptr, askDefault);
  if (bytes <= 0) return false;
  out->resize(static_cast<size_t>(bytes));
  const int written = WideCharToMultiByte(codePage, 0, text.data(), units, out->data(), bytes, nullptr, askDefault);
  if (written <= 0 || usedDefault) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(written));
  return true;
}

UINT CodePageOf(const Forms::Form& form) { return form.word & Forms::kCodePageMask; }

}  // namespace

std::string _WideCharToMultiByte(UINT codePage, const std::u16string& text) {
  std::string out;
  if (!Convert(codePage, text, &out)) throw FormConversionError("HttpAgentImpl::_WideCharToMultiByte");
  return out;
}

std::u16string _MultiByteToWideChar(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  std::u16string out(bytes.size(), u'\0');
  const int units = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                                        static_cast<int>(out.size()));
  if (units <= 0) throw FormConversionError("HttpAgentImpl::_MultiByteToWideChar");
  out.resize(static_cast<size_t>(units));
  return out;
}

namespace Forms {

_ValueHolder::~_ValueHolder() {
  if (data) HeapFree(GetProcessHeap(), 0, data);
}

void StringEntity::SetStringValue(const char16_t* text) {
  value_.reset();
  if (!text) return;
  const size_t length = std::char_traits<char16_t>::length(text);
  if (length >= kMaxValueCharacters) return;
  const u32 bytes = static_cast<u32>((length + 1) * sizeof(char16_t));
  auto holder = std::make_shared<_ValueHolder>();
  holder->data = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!holder->data) throw std::bad_alloc();
  std::memcpy(holder->data, text, bytes);
  holder->length = bytes;
  value_ = std::move(holder);
}

std::u16string StringEntity::Text() const {
  if (!value_ || value_->length < sizeof(char16_t)) return {};
  return std::u16string(static_cast<const char16_t*>(value_->data), value_->length / sizeof(char16_t) - 1);
}

std::u16string MakeNamelessKey() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) throw FormConversionError("HttpAgentImpl::Forms::MakeNamelessKey");
  return FormatWideString(u"<NAMELESS_KEY:%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X>",
                          static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                          guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

std::u16string MakeFormKey(const char* key) {
  if (!key || !*key) return MakeNamelessKey();
  return _MultiByteToWideChar(CP_ACP, key);
}

StringEntity& FindOrAddEntry(Form& form, const std::u16string& key) {
  for (auto& entry : form.entries) {
    if (entry.first == key) return *entry.second;
  }
  form.entries.emplace_back(key, std::make_unique<StringEntity>());
  return *form.entries.back().second;
}

void SetFormValue(Form& form, const char* key, const char16_t* text) {
  FindOrAddEntry(form, MakeFormKey(key)).SetStringValue(text);
}

namespace {

// The bytes up to the first NUL, those that keep(byte) kept and the others
// written as "%XX".
template <class Keep>
void EscapeBytes(std::string& bytes, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (c == 0) break;
    const auto b = static_cast<unsigned char>(c);
    if (keep(b)) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  bytes = std::move(out);
}

}  // namespace

void PercentEncode(std::string& bytes) {
  EscapeBytes(bytes, [](unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  });
}

void EscapeFormSyntax(std::string& bytes) {
  EscapeBytes(bytes, [](unsigned char b) {
    return b >= 0x20 && b != 0x7F && b != '&' && b != '=' && b != '%' && b != '+';
  });
}

std::string SerializeEntries(const Form& form) {
  std::string out;
  for (const auto& [key, entity] : form.entries) {
    std::string name = _WideCharToMultiByte(CodePageOf(form), key);
    std::string value = _WideCharToMultiByte(CodePageOf(form), entity->Text());
    if (form.word & kPercentEncoding) {
      PercentEncode(name);
      PercentEncode(value);
    } else {
      EscapeFormSyntax(name);
      EscapeFormSyntax(value);
    }
    out += name.empty() ? value + "&" : name + "=" + value + "&";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::u16string EncodeForm(const Form& form) { return _MultiByteToWideChar(CP_ACP, SerializeEntries(form)); }

bool ValuesNeedOtherCodePage(const Form& form) {
  std::string converted;
  for (const auto& entry : form.entries) {
    if (entry.second->value() && !Convert(CodePageOf(form), entry.second->Text(), &converted)) return true;
  }
  return false;
}

}  // namespace Forms
}  // namespace HttpAgentImpl
