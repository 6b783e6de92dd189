// The form of a usage report: keys and values in the order they were
// added, encoded as one text of "key=value" pairs joined by "&" in the
// form's code page. A key occurs once: setting a key again replaces its
// value where it stands.
//
// The form's word holds the code page in its low 31 bits (0: the process
// ANSI code page; 65001: UTF-8) and, in bit 31, whether keys and values are
// percent-encoded (every byte but 0-9, A-Z and a-z as "%XX"; the reports
// never ask for it). Without it only the bytes the form's own syntax uses
// are written as "%XX": "&", "=", "%", "+" and the control characters, so
// that a key or a value (a document name, a registry text) stays one key or
// one value, and any other text goes as it stands. A value that the code page cannot hold makes the
// encoding throw (FormConversionError); ValuesNeedOtherCodePage tells
// beforehand.
//
// The encoded text is widened with the process ANSI code page, whatever
// code page the form used: the report sender reads the block that way, so a
// UTF-8 form reaches it as its bytes taken one by one as ANSI characters.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/vl_types.h"
#include "windows.h"

namespace HttpAgentImpl {

// A conversion failure; what() is the conversion's own name.
class FormConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A base that cannot be copied.
template <class T>
class CUncopy {
 protected:
  CUncopy() = default;
  ~CUncopy() = default;

 public:
  CUncopy(const CUncopy&) = delete;
  CUncopy& operator=(const CUncopy&) = delete;
};

// text in the code page; throws "HttpAgentImpl::_WideCharToMultiByte" when
// a character has no form there (not for UTF-7 and UTF-8) or nothing comes
// of a non-empty text.
std::string _WideCharToMultiByte(UINT codePage, const std::u16string& text);
// bytes in the code page as UTF-16; throws
// "HttpAgentImpl::_MultiByteToWideChar" when nothing comes of non-empty
// bytes.
std::u16string _MultiByteToWideChar(UINT codePage, const std::string& bytes);

namespace Forms {

constexpr u32 kPercentEncoding = 0x80000000u;
constexpr u32 kCodePageMask = 0x7FFFFFFFu;

// A value: a UTF-16 string with its terminator on the process heap (kind 1,
// the only kind there is); length counts its bytes with the terminator.
struct _ValueHolder {
  u32 length = 0;
  u8 kind = 1;
  void* data = nullptr;
  ~_ValueHolder();
};

class _FormsEntityRepository : private CUncopy<void> {
 public:
  virtual ~_FormsEntityRepository() = default;
};

class _StringEntityRepository : public virtual _FormsEntityRepository {
 public:
  ~_StringEntityRepository() override = default;
};

// One entry's value; an entity without one encodes as an empty value.
class StringEntity final : public _StringEntityRepository {
 public:
  const _ValueHolder* value() const { return value_.get(); }
  // Replaces the value (null text, or one of 0x3FFFFFFF characters or
  // more: no value); throws std::bad_alloc when memory runs out.
  void SetStringValue(const char16_t* text);
  // The value's text without its terminator (empty without a value).
  std::u16string Text() const;

 private:
  std::shared_ptr<_ValueHolder> value_;
};

struct Form {
  u32 word = 0;
  std::vector<std::pair<std::u16string, std::unique_ptr<StringEntity>>> entries;
};

// "<NAMELESS_KEY:XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX>" from a new GUID;
// throws when none can be made.
std::u16string MakeNamelessKey();
// An ASCII key widened with the ANSI code page; an empty one gets a
// nameless key.
std::u16string MakeFormKey(const char* key);
// The entity of the entry with exactly that key, appended when there is
// none.
StringEntity& FindOrAddEntry(Form& form, const std::u16string& key);
// Sets key (ASCII) to text.
void SetFormValue(Form& form, const char* key, const char16_t* text);

// The bytes up to the first NUL, each one kept or written as "%XX".
void PercentEncode(std::string& bytes);
// The bytes of the form's syntax ("&", "=", "%", "+", 0x01-0x1F and 0x7F)
// written as "%XX", the others kept.
void EscapeFormSyntax(std::string& bytes);
// The form's pairs in its code page ("" for an empty form).
std::string SerializeEntries(const Form& form);
// SerializeEntries widened with the ANSI code page.
std::u16string EncodeForm(const Form& form);
// Whether some value has no form in the form's code page.
bool ValuesNeedOtherCodePage(const Form& form);

}  // namespace Forms
}  // namespace HttpAgentImpl
