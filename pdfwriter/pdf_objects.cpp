#include "pdfwriter/pdf_objects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "common/object_delegate.h"
#include "pdfwriter/pdf_stream.h"

// --- Reference walks -----------------------------------------------------------

namespace {

// Visits the references of a tree in the order a depth-first walk meets them
// (arrays in item order, dictionaries in key order), with a list of its own
// instead of the stack, so that no nesting depth and no chain of objects can
// exhaust it. The visitor may hand more trees to the walk (Push); they are
// walked before what was pending, as a recursive walk would.
class ReferenceWalk {
 public:
  // Only through dictionaries, or also through arrays, a stream's dictionary
  // and an indirect object's value.
  enum Scope : u8 { kDictionariesOnly, kEverything };

  ReferenceWalk(CVL_PDFObjectEx_Data* root, Scope scope) : scope_(scope) { Push(root); }

  void Push(CVL_PDFObjectEx_Data* object) {
    if (object) pending_.push_back(object);
  }

  template <typename Visit>
  void Run(Visit visit) {
    while (!pending_.empty()) {
      CVL_PDFObjectEx_Data* object = pending_.back();
      pending_.pop_back();
      switch (object->kind) {
        case kPdfReference:
          visit(static_cast<CVL_PDFReferenceEx_Data*>(object));
          break;
        case kPdfDictionary:
          PushDictionary(static_cast<CVL_PDFDictionaryEx_Data*>(object));
          break;
        case kPdfArray:
          if (scope_ == kEverything) {
            const auto& items = static_cast<CVL_PDFArrayEx_Data*>(object)->items;
            for (auto it = items.rbegin(); it != items.rend(); ++it) Push(*it);
          }
          break;
        case kPdfStream:
          if (scope_ == kEverything) Push(static_cast<CVL_PDFStreamEx_Data*>(object)->dictionary);
          break;
        case kPdfIndirect:
          if (scope_ == kEverything) Push(static_cast<CVL_PDFIndirectEx_Data*>(object)->value);
          break;
        default:
          break;  // no references
      }
    }
  }

 private:
  void PushDictionary(CVL_PDFDictionaryEx_Data* dictionary) {
    for (auto it = dictionary->entries.rbegin(); it != dictionary->entries.rend(); ++it) {
      Push(it->second);
    }
  }

  Scope scope_;
  std::vector<CVL_PDFObjectEx_Data*> pending_;
};

}  // namespace

void CVL_PDFObjectEx_Data::RenumberReferences(u32 oldNumber, u32 newNumber) {
  ReferenceWalk(this, ReferenceWalk::kEverything).Run([&](CVL_PDFReferenceEx_Data* reference) {
    if (reference->number == oldNumber && !reference->renumbered) {
      reference->number = newNumber;
      reference->renumbered = 1;
    }
  });
}

void CVL_PDFObjectEx_Data::CollectReachable(const PdfObjectMap* objects,
                                            std::vector<u32>* numbers) {
  if (!numbers) return;
  std::unordered_set<u32> seen(numbers->begin(), numbers->end());
  ReferenceWalk walk(this, ReferenceWalk::kEverything);
  walk.Run([&](CVL_PDFReferenceEx_Data* reference) {
    if (!seen.insert(reference->number).second) return;
    numbers->push_back(reference->number);
    if (!objects) return;
    auto it = objects->find(reference->number);
    if (it != objects->end()) walk.Push(it->second);
  });
}

void CVL_PDFObjectEx_Data::CollectDirectReferences(std::vector<u32>* numbers) {
  if (!numbers) return;
  ReferenceWalk(this, ReferenceWalk::kDictionariesOnly).Run([&](CVL_PDFReferenceEx_Data* reference) {
    numbers->push_back(reference->number);
  });
}

void CVL_PDFObjectEx_Data::CollectReferences(std::vector<u32>* numbers) {
  if (!numbers) return;
  std::unordered_set<u32> seen(numbers->begin(), numbers->end());
  ReferenceWalk(this, ReferenceWalk::kEverything).Run([&](CVL_PDFReferenceEx_Data* reference) {
    if (seen.insert(reference->number).second) numbers->push_back(reference->number);
  });
}

CVL_PDFResourceEx_Data::CVL_PDFResourceEx_Data() : cacheKey(NextDelegateKey()) {}

// --- Destruction ------------------------------------------------------------------

CVL_PDFStringEx_Data::~CVL_PDFStringEx_Data() { std::free(buffer); }

CVL_PDFArrayEx_Data::~CVL_PDFArrayEx_Data() { ClearArray(this); }

CVL_PDFDictionaryEx_Data::~CVL_PDFDictionaryEx_Data() { ClearDictionary(this); }

void CVL_PDFStreamEx_Data::DropData() {
  if (ownsData) {
    if (source() == kPdfStreamFromStream) ReleaseStream(sourceStream);
    else std::free(const_cast<u8*>(buffer));
  }
  sourceStream = nullptr;
  buffer = nullptr;
  dataOffset = dataLength = 0;
  ownsData = 0;
}

CVL_PDFStreamEx_Data::~CVL_PDFStreamEx_Data() {
  DropData();
  ReleasePdfObjectHandle(&dictionary);
}

CVL_PDFIndirectEx_Data::~CVL_PDFIndirectEx_Data() { ReleasePdfObject(&value); }

void DestroyPdfObject(CVL_PDFObjectEx_Data* object) { delete object; }

bool IsDeferring(const CVL_PDFIndirectListEx_Data* document) {
  return document && document->deferredOutput != 0;
}

namespace {

// Releases the objects and everything they hold with a list of its own
// instead of the stack, so that a tree of any depth goes: each container
// hands its items to the list before it is destroyed empty.
void ReleaseObjectTree(std::vector<CVL_PDFObjectEx_Data*> pending) {
  while (!pending.empty()) {
    CVL_PDFObjectEx_Data* object = pending.back();
    pending.pop_back();
    if (!object) continue;
    switch (object->kind) {
      case kPdfIndirect: {
        // An indirect object held in a container goes through its own cleanup.
        auto* indirect = static_cast<CVL_PDFIndirectEx_Data*>(object);
        ReleaseIndirectObjectPtr(&indirect);
        continue;
      }
      case kPdfArray: {
        auto& items = static_cast<CVL_PDFArrayEx_Data*>(object)->items;
        pending.insert(pending.end(), items.begin(), items.end());
        items.clear();
        break;
      }
      case kPdfDictionary: {
        auto& entries = static_cast<CVL_PDFDictionaryEx_Data*>(object)->entries;
        for (auto& [key, value] : entries) pending.push_back(value);
        entries.clear();
        break;
      }
      case kPdfStream: {
        auto* stream = static_cast<CVL_PDFStreamEx_Data*>(object);
        pending.push_back(stream->dictionary);
        stream->dictionary = nullptr;
        break;
      }
      default:
        break;
    }
    DestroyPdfObject(object);
  }
}

}  // namespace

void ReleasePdfObject(CVL_PDFObjectEx_Data** object) {
  if (!object || !*object) return;
  switch ((*object)->kind) {
    case kPdfArray:
    case kPdfDictionary:
    case kPdfStream:
    case kPdfIndirect:
      ReleaseObjectTree({*object});
      break;
    default:
      DestroyPdfObject(*object);
  }
  *object = nullptr;
}

void ClearIndirectObject(CVL_PDFIndirectEx_Data* indirect) {
  if (!indirect || IsDeferring(indirect->document)) return;
  indirect->ReleaseContent();
  indirect->Detach();
  ReleasePdfObject(&indirect->value);
}

void ReleaseIndirectObjectPtr(CVL_PDFIndirectEx_Data** indirect) {
  if (!indirect || !*indirect) return;
  if (IsDeferring((*indirect)->document)) {
    (*indirect)->ReleaseWhileDeferred();
    return;
  }
  ClearIndirectObject(*indirect);
  DestroyPdfObject(*indirect);
  *indirect = nullptr;
}

void DropIndirectValue(CVL_PDFIndirectEx_Data* indirect) {
  if (!indirect || IsDeferring(indirect->document)) return;
  indirect->ReleaseContent();
  ReleasePdfObject(&indirect->value);
}

void DropIndirectValuePtr(CVL_PDFIndirectEx_Data** indirect) {
  if (indirect) DropIndirectValue(*indirect);
}

// --- Creation ------------------------------------------------------------------------

void NewPdfArray(CVL_PDFArrayEx_Data** out) { *out = new CVL_PDFArrayEx_Data; }

void NewPdfDictionary(CVL_PDFDictionaryEx_Data** out) { *out = new CVL_PDFDictionaryEx_Data; }

void NewPdfStream(CVL_PDFStreamEx_Data** out) {
  auto* stream = new CVL_PDFStreamEx_Data;
  NewPdfDictionary(&stream->dictionary);
  *out = stream;
}

void NewIndirectObject(CVL_PDFIndirectEx_Data** out, u32 objectNumber, CVL_PDFObjectEx_Data* value,
                       CVL_PDFIndirectListEx_Data* document) {
  auto* indirect = new CVL_PDFIndirectEx_Data;
  indirect->number = objectNumber;
  indirect->value = value;
  indirect->document = document;
  *out = indirect;
}

namespace {

// Replaces the string's buffer with a copy of count elements of unit bytes
// each, plus one zero element.
bool AssignBuffer(CVL_PDFStringEx_Data** obj, u8 kind, const void* data, u32 count, size_t unit,
                  PdfStringEncoding encoding) {
  if (!obj) return false;
  if (kind != kPdfString && kind != kPdfName) return false;
  if (!*obj) *obj = new CVL_PDFStringEx_Data(static_cast<PdfObjectKind>(kind));
  size_t bytes = (static_cast<size_t>(count) + 1) * unit;
  void* copy = std::malloc(bytes);
  if (!copy) {
    ReleasePdfObjectHandle(obj);
    return false;
  }
  if (count && data) std::memcpy(copy, data, static_cast<size_t>(count) * unit);
  else count = 0;
  std::memset(static_cast<u8*>(copy) + static_cast<size_t>(count) * unit, 0, unit);
  std::free((*obj)->buffer);
  (*obj)->buffer = copy;
  (*obj)->length = count;
  (*obj)->aux = encoding;
  return true;
}

}  // namespace

bool AssignPdfString(CVL_PDFStringEx_Data** obj, u8 kind, StringRef bytes, bool hex) {
  return AssignBuffer(obj, kind, bytes.data, bytes.length, 1,
                      hex ? kPdfStringHex : kPdfStringBytes);
}

bool AssignPdfWideString(CVL_PDFStringEx_Data** obj, u8 kind, WideStringRef text) {
  return AssignBuffer(obj, kind, text.data, text.length, sizeof(char16_t), kPdfStringUtf16);
}

bool ResetPdfStream(CVL_PDFStreamEx_Data** stream) {
  if (!stream) return false;
  if (!*stream) {
    *stream = new CVL_PDFStreamEx_Data;
  }
  if (!(*stream)->dictionary) NewPdfDictionary(&(*stream)->dictionary);
  (*stream)->DropData();
  (*stream)->aux = kPdfStreamFromStream;
  return true;
}

bool SetStreamDataRange(CVL_PDFStreamEx_Data** stream, IVL_Stream* source, u64 offset, u64 length,
                        bool owns) {
  if (!stream || !source) return false;
  u64 size = source->GetSize();
  if (offset >= size || length > size - offset) return false;
  // The stream may already own this source: keep it alive across the reset.
  if (*stream && (*stream)->sourceStream == source) (*stream)->ownsData = 0;
  if (!ResetPdfStream(stream)) return false;
  CVL_PDFStreamEx_Data* s = *stream;
  s->aux = kPdfStreamFromStream;
  s->sourceStream = source;
  s->dataOffset = offset;
  s->dataLength = length;
  s->ownsData = owns;
  return SetDictionaryInteger64(&s->dictionary, "Length", static_cast<i64>(length));
}

bool SetStreamDataBuffer(CVL_PDFStreamEx_Data** stream, const u8* buffer, u32 offset, u32 length,
                         bool owns) {
  if (!stream || !buffer || length == 0) return false;
  if (*stream && (*stream)->buffer == buffer) (*stream)->ownsData = 0;
  if (!ResetPdfStream(stream)) return false;
  CVL_PDFStreamEx_Data* s = *stream;
  s->aux = kPdfStreamFromBuffer;
  s->buffer = buffer;
  s->dataOffset = offset;
  s->dataLength = length;
  s->ownsData = owns;
  return SetDictionaryInteger64(&s->dictionary, "Length", length);
}

bool SetStreamDataCopy(CVL_PDFStreamEx_Data** stream, const u8* data, u32 offset, u32 length) {
  if (!stream || !data || length == 0) return false;
  u8* copy = static_cast<u8*>(std::malloc(length));
  if (!copy) return false;
  std::memcpy(copy, data + offset, length);
  if (!ResetPdfStream(stream)) {
    std::free(copy);
    return false;
  }
  CVL_PDFStreamEx_Data* s = *stream;
  s->aux = kPdfStreamFromBuffer;
  s->buffer = copy;
  s->dataOffset = 0;
  s->dataLength = length;
  s->ownsData = 1;  // the copy is the stream's own
  return SetDictionaryInteger64(&s->dictionary, "Length", length);
}

// --- Arrays -------------------------------------------------------------------------

bool AppendArrayItem(CVL_PDFArrayEx_Data** array, CVL_PDFObjectEx_Data* object) {
  if (!array || !object) return false;
  if (!*array) NewPdfArray(array);
  (*array)->items.push_back(object);
  return true;
}

bool AppendArrayBoolean(CVL_PDFArrayEx_Data** array, bool value) {
  return AppendArrayItem(array, new CVL_PDFBooleanEx_Data(value));
}

bool AppendArrayInteger(CVL_PDFArrayEx_Data** array, i32 value) {
  auto* number = new CVL_PDFNumberEx_Data;
  number->SetInteger(value);
  return AppendArrayItem(array, number);
}

bool AppendArrayReal(CVL_PDFArrayEx_Data** array, float value) {
  auto* number = new CVL_PDFNumberEx_Data;
  number->SetReal(value);
  return AppendArrayItem(array, number);
}

bool AppendArrayName(CVL_PDFArrayEx_Data** array, StringRef name) {
  CVL_PDFStringEx_Data* object = nullptr;
  if (!AssignPdfString(&object, kPdfName, name, false)) return false;
  return AppendArrayItem(array, object);
}

bool AppendArrayWideName(CVL_PDFArrayEx_Data** array, WideStringRef name) {
  CVL_PDFStringEx_Data* object = nullptr;
  if (!AssignPdfWideString(&object, kPdfName, name)) return false;
  return AppendArrayItem(array, object);
}

namespace {

CVL_PDFReferenceEx_Data* NewReference(u32 objectNumber, CVL_PDFIndirectListEx_Data* document,
                                      u32 referrer) {
  if (IsDeferring(document) && referrer) RecordObjectReference(document, referrer, objectNumber);
  auto* reference = new CVL_PDFReferenceEx_Data;
  reference->number = objectNumber;
  reference->document = document;
  return reference;
}

}  // namespace

bool AppendArrayReference(CVL_PDFArrayEx_Data** array, u32 objectNumber,
                          CVL_PDFIndirectListEx_Data* document, u32 referrer) {
  if (!array) return false;
  return AppendArrayItem(array, NewReference(objectNumber, document, referrer));
}

bool AssignMatrixArray(CVL_PDFArrayEx_Data** array, const float m[6]) {
  if (!array || !m) return false;
  if (*array) ClearArray(*array);
  else NewPdfArray(array);
  for (int i = 0; i < 6; ++i) AppendArrayReal(array, m[i]);
  return true;
}

bool AssignRectArray(CVL_PDFArrayEx_Data** array, const float r[4]) {
  if (!array || !r) return false;
  if (*array) ClearArray(*array);
  else NewPdfArray(array);
  AppendArrayReal(array, r[0]);
  AppendArrayReal(array, r[1]);
  AppendArrayReal(array, static_cast<float>(static_cast<double>(r[0]) + r[2]));
  AppendArrayReal(array, static_cast<float>(static_cast<double>(r[1]) + r[3]));
  return true;
}

void ClearArray(CVL_PDFArrayEx_Data* array) {
  if (!array) return;
  std::vector<CVL_PDFObjectEx_Data*> items;
  items.swap(array->items);
  ReleaseObjectTree(std::move(items));
}

// --- Dictionaries -----------------------------------------------------------------------

bool SetDictionaryItem(CVL_PDFDictionaryEx_Data** dict, StringRef key, CVL_PDFObjectEx_Data* object) {
  if (!dict || !object) return false;
  if (!*dict) NewPdfDictionary(dict);
  std::string k(key.view());
  auto it = (*dict)->entries.find(k);
  if (it != (*dict)->entries.end()) {
    if (it->second == object) return true;  // setting the value that is already there
    ReleasePdfObject(&it->second);
    (*dict)->entries.erase(it);
  }
  (*dict)->entries.emplace(std::move(k), object);
  return true;
}

namespace {

CVL_PDFObjectEx_Data* FindOfKind(CVL_PDFDictionaryEx_Data* dict, StringRef key, PdfObjectKind kind) {
  CVL_PDFObjectEx_Data* object = FindDictionaryItem(dict, key);
  return object && object->kind == kind ? object : nullptr;
}

}  // namespace

bool SetDictionaryBoolean(CVL_PDFDictionaryEx_Data** dict, StringRef key, bool value) {
  if (!dict) return false;
  if (auto* existing = FindOfKind(*dict, key, kPdfBoolean)) {
    existing->aux = value;
    return true;
  }
  return SetDictionaryItem(dict, key, new CVL_PDFBooleanEx_Data(value));
}

bool SetDictionaryInteger64(CVL_PDFDictionaryEx_Data** dict, StringRef key, i64 value) {
  if (!dict) return false;
  if (auto* existing = FindOfKind(*dict, key, kPdfNumber)) {
    static_cast<CVL_PDFNumberEx_Data*>(existing)->SetInteger(value);
    return true;
  }
  auto* number = new CVL_PDFNumberEx_Data;
  number->SetInteger(value);
  return SetDictionaryItem(dict, key, number);
}

bool SetDictionaryInteger(CVL_PDFDictionaryEx_Data** dict, StringRef key, i32 value) {
  return SetDictionaryInteger64(dict, key, value);
}

bool SetDictionaryReal(CVL_PDFDictionaryEx_Data** dict, StringRef key, float value) {
  if (!dict) return false;
  if (auto* existing = FindOfKind(*dict, key, kPdfNumber)) {
    static_cast<CVL_PDFNumberEx_Data*>(existing)->SetReal(value);
    return true;
  }
  auto* number = new CVL_PDFNumberEx_Data;
  number->SetReal(value);
  return SetDictionaryItem(dict, key, number);
}

bool SetDictionaryName(CVL_PDFDictionaryEx_Data** dict, StringRef key, StringRef name) {
  CVL_PDFStringEx_Data* object = nullptr;
  if (!dict || !AssignPdfString(&object, kPdfName, name, false)) return false;
  return SetDictionaryItem(dict, key, object);
}

bool SetDictionaryString(CVL_PDFDictionaryEx_Data** dict, StringRef key, StringRef bytes, bool hex) {
  CVL_PDFStringEx_Data* object = nullptr;
  if (!dict || !AssignPdfString(&object, kPdfString, bytes, hex)) return false;
  return SetDictionaryItem(dict, key, object);
}

bool SetDictionaryWideString(CVL_PDFDictionaryEx_Data** dict, StringRef key, WideStringRef text) {
  CVL_PDFStringEx_Data* object = nullptr;
  if (!dict || !AssignPdfWideString(&object, kPdfString, text)) return false;
  return SetDictionaryItem(dict, key, object);
}

bool SetDictionaryReference(CVL_PDFDictionaryEx_Data** dict, StringRef key, u32 objectNumber,
                            CVL_PDFIndirectListEx_Data* document, u32 referrer) {
  if (!dict) return false;
  return SetDictionaryItem(dict, key, NewReference(objectNumber, document, referrer));
}

bool SetDictionaryMatrix(CVL_PDFDictionaryEx_Data** dict, StringRef key, const float m[6]) {
  CVL_PDFArrayEx_Data* array = nullptr;
  if (!dict || !AssignMatrixArray(&array, m)) return false;
  return SetDictionaryItem(dict, key, array);
}

bool SetDictionaryRect(CVL_PDFDictionaryEx_Data** dict, StringRef key, const float r[4]) {
  CVL_PDFArrayEx_Data* array = nullptr;
  if (!dict || !AssignRectArray(&array, r)) return false;
  return SetDictionaryItem(dict, key, array);
}

bool RemoveDictionaryItem(CVL_PDFDictionaryEx_Data* dict, StringRef key) {
  if (!dict) return false;
  auto it = dict->entries.find(std::string(key.view()));
  if (it == dict->entries.end()) return false;
  CVL_PDFObjectEx_Data* value = it->second;
  dict->entries.erase(it);
  ReleasePdfObject(&value);
  return true;
}

void ClearDictionary(CVL_PDFDictionaryEx_Data* dict) {
  if (!dict) return;
  std::map<std::string, CVL_PDFObjectEx_Data*> entries;
  entries.swap(dict->entries);
  std::vector<CVL_PDFObjectEx_Data*> values;
  values.reserve(entries.size());
  for (auto& [key, value] : entries) values.push_back(value);
  ReleaseObjectTree(std::move(values));
}

// --- Queries ---------------------------------------------------------------------------

CVL_PDFObjectEx_Data* FindDictionaryItem(const CVL_PDFDictionaryEx_Data* dict, StringRef key) {
  if (!dict) return nullptr;
  auto it = dict->entries.find(std::string(key.view()));
  return it == dict->entries.end() ? nullptr : it->second;
}

bool HasDictionaryKey(const CVL_PDFDictionaryEx_Data* dict, StringRef key) {
  return FindDictionaryItem(dict, key) != nullptr;
}

void GetSubDictionary(const CVL_PDFDictionaryEx_Data* dict, CVL_PDFDictionaryEx_Data** out,
                      StringRef key) {
  CVL_PDFObjectEx_Data* value = FindDictionaryItem(dict, key);
  *out = value && value->kind == kPdfDictionary ? static_cast<CVL_PDFDictionaryEx_Data*>(value)
                                                : nullptr;
}

void GetDictionaryReference(const CVL_PDFDictionaryEx_Data* dict, CVL_PDFReferenceEx_Data** out,
                            StringRef key) {
  CVL_PDFObjectEx_Data* value = FindDictionaryItem(dict, key);
  *out = value && value->kind == kPdfReference ? static_cast<CVL_PDFReferenceEx_Data*>(value)
                                               : nullptr;
}

i64 GetDictionaryInteger64(const CVL_PDFDictionaryEx_Data* dict, StringRef key, i64 fallback) {
  CVL_PDFObjectEx_Data* value = FindDictionaryItem(dict, key);
  if (!value) return fallback;
  if (value->kind == kPdfBoolean) return value->aux ? 1 : 0;
  if (value->kind != kPdfNumber) return 0;
  auto* number = static_cast<CVL_PDFNumberEx_Data*>(value);
  if (!number->isReal()) return number->integer;
  double r = std::round(static_cast<double>(number->real));  // halves away from zero
  if (std::isnan(r)) return 0;
  return static_cast<i64>(std::clamp(r, -9.2e18, 9.2e18));
}

i32 GetDictionaryInteger(const CVL_PDFDictionaryEx_Data* dict, StringRef key, i32 fallback) {
  i64 v = GetDictionaryInteger64(dict, key, fallback);
  return static_cast<i32>(std::clamp<i64>(v, INT32_MIN, INT32_MAX));
}

void GetPdfStringText(const CVL_PDFObjectEx_Data* object, std::string* out) {
  out->clear();
  if (!object || (object->kind != kPdfString && object->kind != kPdfName)) return;
  auto* s = static_cast<const CVL_PDFStringEx_Data*>(object);
  if (s->encoding() == kPdfStringUtf16 || !s->buffer) return;
  const char* bytes = static_cast<const char*>(s->buffer);
  out->assign(bytes, strnlen(bytes, s->length));
}

void GetDictionaryString(const CVL_PDFDictionaryEx_Data* dict, std::string* out, StringRef key,
                         StringRef fallback) {
  CVL_PDFObjectEx_Data* value = FindDictionaryItem(dict, key);
  if (value) GetPdfStringText(value, out);
  else out->assign(fallback.view());
}

void GetObjectDictionary(CVL_PDFObjectEx_Data* object, CVL_PDFDictionaryEx_Data** out) {
  *out = nullptr;
  if (!object) return;
  if (object->kind == kPdfDictionary) *out = static_cast<CVL_PDFDictionaryEx_Data*>(object);
  else if (object->kind == kPdfStream) *out = static_cast<CVL_PDFStreamEx_Data*>(object)->dictionary;
}

u32 GetObjectNumber(const CVL_PDFIndirectEx_Data* indirect) { return indirect ? indirect->number : 0; }

u32 GetReferenceNumber(const CVL_PDFReferenceEx_Data* reference) {
  return reference ? reference->number : 0;
}

void RenumberObject(CVL_PDFObjectEx_Data* object, u32 oldNumber, u32 newNumber) {
  if (object) object->RenumberReferences(oldNumber, newNumber);
}

// --- Object numbers and offsets --------------------------------------------------------------

void EnsureXrefCapacity(CVL_PDFIndirectListEx_Data* document, u32 count) {
  if (!document) return;
  std::lock_guard<std::recursive_mutex> lock(document->mutex);
  if (count > document->offsets.size()) {
    document->offsets.resize((static_cast<size_t>(count) + 100) / 100 * 100, 0);
  }
  document->nextNumber = std::max(document->nextNumber, count);
}

u32 ReserveObjectNumbers(CVL_PDFIndirectListEx_Data* document, u32 count) {
  if (!document || count == 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(document->mutex);
  u32 first = document->nextNumber;
  if (count > CVL_PDFIndirectListEx_Data::kMaxObjectNumber + 1 - first) return 0;
  EnsureXrefCapacity(document, first + count);
  return first;
}

bool SetXrefOffset(CVL_PDFIndirectListEx_Data* document, u32 objectNumber, u64 offset) {
  if (!document || objectNumber == 0 || objectNumber > CVL_PDFIndirectListEx_Data::kMaxObjectNumber) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(document->mutex);
  EnsureXrefCapacity(document, objectNumber + 1);
  document->offsets[objectNumber] = offset;
  return true;
}

u64 GetXrefOffset(CVL_PDFIndirectListEx_Data* document, u32 objectNumber) {
  if (!document) return 0;
  std::lock_guard<std::recursive_mutex> lock(document->mutex);
  return objectNumber < document->offsets.size() ? document->offsets[objectNumber] : 0;
}

void RecordObjectReference(CVL_PDFIndirectListEx_Data* document, u32 referrer, u32 objectNumber) {
  if (!document) return;
  std::lock_guard<std::recursive_mutex> lock(document->mutex);
  if (!document->deferredOutput) return;
  document->referrers[objectNumber].insert(referrer);
}
