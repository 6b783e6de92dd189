// The PDF object model: every piece of a file is built as a tree of these
// objects and then serialised (pdf_serialize.h). The model is write-only.
//
// Ownership: a container owns its items, a stream its dictionary (and its data
// when it says so), an indirect object its value. Setting a dictionary entry
// hands the value to the dictionary; a replaced value is released. Direct
// objects go with ReleasePdfObject, indirect ones with ReleaseIndirectObject.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/vl_types.h"

class IVL_Stream;
class IVL_Progress;

enum PdfObjectKind : u8 {
  kPdfBoolean = 1,
  kPdfNumber = 2,
  kPdfString = 3,
  kPdfName = 4,
  kPdfArray = 5,
  kPdfDictionary = 6,
  kPdfStream = 7,
  kPdfNull = 8,
  kPdfReference = 9,
  kPdfIndirect = 10,
};

// String and name encodings.
enum PdfStringEncoding : u8 {
  kPdfStringBytes = 0,
  kPdfStringHex = 1,
  kPdfStringUtf16 = 2,
};

// Stream data sources.
enum PdfStreamSource : u8 {
  kPdfStreamFromStream = 0,
  kPdfStreamFromBuffer = 1,
};

class CVL_PDFObjectEx_Data;
class CVL_PDFIndirectListEx_Data;

using PdfObjectMap = std::map<u32, CVL_PDFObjectEx_Data*>;

class CVL_PDFObjectEx_Data {
 public:
  CVL_PDFObjectEx_Data(const CVL_PDFObjectEx_Data&) = delete;
  CVL_PDFObjectEx_Data& operator=(const CVL_PDFObjectEx_Data&) = delete;

  // Reference walks used when objects are collected and renumbered for
  // linearised output, through arrays, dictionaries, a stream's dictionary
  // and an indirect object's value unless said otherwise; nothing for values
  // without references. They keep their own list of what is left to visit,
  // so any depth of nesting and any length of a chain of objects is walked.
  //
  // Every reference naming oldNumber that was not renumbered before.
  void RenumberReferences(u32 oldNumber, u32 newNumber);
  // Follows references transitively through objects, appending each number
  // not yet in numbers and then walking its object; numbers doubles as the
  // visited set, so cycles end.
  void CollectReachable(const PdfObjectMap* objects, std::vector<u32>* numbers);
  // References reachable through dictionaries only (duplicates kept).
  void CollectDirectReferences(std::vector<u32>* numbers);
  // Every reference of the tree, once.
  void CollectReferences(std::vector<u32>* numbers);

  PdfObjectKind kind;
  // Kind-specific: a boolean's value, a number's is-real flag, a string's
  // encoding, a stream's data source.
  u8 aux = 0;

 protected:
  explicit CVL_PDFObjectEx_Data(PdfObjectKind k) : kind(k) {}
  virtual ~CVL_PDFObjectEx_Data() = default;
  friend void DestroyPdfObject(CVL_PDFObjectEx_Data* object);
};

class CVL_PDFBooleanEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  explicit CVL_PDFBooleanEx_Data(bool value) : CVL_PDFObjectEx_Data(kPdfBoolean) { aux = value; }
  bool value() const { return aux != 0; }
};

class CVL_PDFNumberEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  CVL_PDFNumberEx_Data() : CVL_PDFObjectEx_Data(kPdfNumber) {}
  bool isReal() const { return aux != 0; }
  void SetInteger(i64 v) { aux = 0, integer = v, real = 0; }
  void SetReal(float v) { aux = 1, real = v, integer = 0; }
  // Integers are held in 64 bits so that stream lengths beyond 2 GiB stay exact.
  i64 integer = 0;
  float real = 0;
};

// Strings (kind 3) and names (kind 4).
class CVL_PDFStringEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  explicit CVL_PDFStringEx_Data(PdfObjectKind k) : CVL_PDFObjectEx_Data(k) {}
  ~CVL_PDFStringEx_Data() override;
  PdfStringEncoding encoding() const { return static_cast<PdfStringEncoding>(aux); }
  // Bytes, or UTF-16 units for encoding 2; one terminating zero element.
  u32 length = 0;
  void* buffer = nullptr;
};

class CVL_PDFArrayEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  CVL_PDFArrayEx_Data() : CVL_PDFObjectEx_Data(kPdfArray) {}
  ~CVL_PDFArrayEx_Data() override;
  std::vector<CVL_PDFObjectEx_Data*> items;
};

class CVL_PDFDictionaryEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  CVL_PDFDictionaryEx_Data() : CVL_PDFObjectEx_Data(kPdfDictionary) {}
  ~CVL_PDFDictionaryEx_Data() override;
  // Keys without "/", in byte order (std::string compares as unsigned bytes,
  // a prefix first).
  std::map<std::string, CVL_PDFObjectEx_Data*> entries;
};

class CVL_PDFStreamEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  CVL_PDFStreamEx_Data() : CVL_PDFObjectEx_Data(kPdfStream) {}
  ~CVL_PDFStreamEx_Data() override;
  PdfStreamSource source() const { return static_cast<PdfStreamSource>(aux); }
  // Releases the data the stream owns and forgets its data.
  void DropData();

  u32 ownsData = 0;
  CVL_PDFDictionaryEx_Data* dictionary = nullptr;
  IVL_Stream* sourceStream = nullptr;  // source kind 0
  const u8* buffer = nullptr;          // source kind 1 (freed with free() when owned)
  u64 dataOffset = 0;
  u64 dataLength = 0;
};

// The null object. Nothing in the writer makes one of its own; the
// linearised writer puts it where a reference names an object that was
// never written.
class CVL_PDFNullEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  CVL_PDFNullEx_Data() : CVL_PDFObjectEx_Data(kPdfNull) {}
};

class CVL_PDFReferenceEx_Data final : public CVL_PDFObjectEx_Data {
 public:
  CVL_PDFReferenceEx_Data() : CVL_PDFObjectEx_Data(kPdfReference) {}
  u32 number = 0;
  CVL_PDFIndirectListEx_Data* document = nullptr;  // not owned
  u32 renumbered = 0;
};

// An object written with its own number.
class CVL_PDFIndirectEx_Data : public CVL_PDFObjectEx_Data {
 public:
  CVL_PDFIndirectEx_Data() : CVL_PDFObjectEx_Data(kPdfIndirect) {}
  ~CVL_PDFIndirectEx_Data() override;

  // Runs just before the object is serialised.
  virtual void PrepareForWrite() {}
  // Drops what the object holds besides its value.
  virtual void ReleaseContent() {}
  // Unlinks the object from its owner's lists.
  virtual void Detach() {}
  // Runs instead of the release while the document defers output: the
  // object stays for the linearised writer and may drop what only its
  // creator needed.
  virtual void ReleaseWhileDeferred() {}

  u32 number = 0;
  CVL_PDFObjectEx_Data* value = nullptr;  // owned
  CVL_PDFIndirectListEx_Data* document = nullptr;
};

class CVL_PDFWritableEx_Data : public CVL_PDFIndirectEx_Data {
 public:
  virtual IVL_Progress* GetProgress() { return nullptr; }
};

// Base of every page resource (images, patterns, shadings, colour spaces,
// graphics states, transparency groups, fonts). After it is written only its
// number, kind and cache key remain.
class CVL_PDFResourceEx_Data : public CVL_PDFWritableEx_Data {
 public:
  CVL_PDFResourceEx_Data();
  IVL_Progress* GetProgress() override { return nullptr; }

  i32 resourceKind = -1;  // PdfResourceKind of the drawing layer; -1 until assigned
  // The key the document caches the resource under; until its creator stores
  // that, a key of its own that no other object has.
  u32 cacheKey;
};

// Object numbering and the offset table; the base of the document.
class CVL_PDFIndirectListEx_Data {
 public:
  // The highest object number a file may hold.
  static constexpr u32 kMaxObjectNumber = 8388607;

  CVL_PDFIndirectListEx_Data() = default;
  virtual ~CVL_PDFIndirectListEx_Data() = default;
  CVL_PDFIndirectListEx_Data(const CVL_PDFIndirectListEx_Data&) = delete;
  CVL_PDFIndirectListEx_Data& operator=(const CVL_PDFIndirectListEx_Data&) = delete;

  std::recursive_mutex mutex;
  u32 nextNumber = 1;
  std::vector<u64> offsets;  // by object number; 0 = not written
  u32 deferredOutput = 0;    // nonzero while objects are collected for linearised output
  u32 linearWriting = 0;     // set while the linearised writer writes
  std::map<u32, std::set<u32>> referrers;  // object -> the objects that refer to it
};

// True when a document is collecting its objects instead of writing them.
bool IsDeferring(const CVL_PDFIndirectListEx_Data* document);

// --- Creation --------------------------------------------------------------
void NewPdfArray(CVL_PDFArrayEx_Data** out);
void NewPdfDictionary(CVL_PDFDictionaryEx_Data** out);
void NewPdfStream(CVL_PDFStreamEx_Data** out);
void NewIndirectObject(CVL_PDFIndirectEx_Data** out, u32 objectNumber, CVL_PDFObjectEx_Data* value,
                       CVL_PDFIndirectListEx_Data* document);
// kind is kPdfString or kPdfName.
bool AssignPdfString(CVL_PDFStringEx_Data** obj, u8 kind, StringRef bytes, bool hex);
bool AssignPdfWideString(CVL_PDFStringEx_Data** obj, u8 kind, WideStringRef text);
bool ResetPdfStream(CVL_PDFStreamEx_Data** stream);
bool SetStreamDataRange(CVL_PDFStreamEx_Data** stream, IVL_Stream* source, u64 offset, u64 length,
                        bool owns);
bool SetStreamDataBuffer(CVL_PDFStreamEx_Data** stream, const u8* buffer, u32 offset, u32 length,
                         bool owns);
bool SetStreamDataCopy(CVL_PDFStreamEx_Data** stream, const u8* data, u32 offset, u32 length);

// --- Arrays -----------------------------------------------------------------
bool AppendArrayItem(CVL_PDFArrayEx_Data** array, CVL_PDFObjectEx_Data* object);
bool AppendArrayBoolean(CVL_PDFArrayEx_Data** array, bool value);
bool AppendArrayInteger(CVL_PDFArrayEx_Data** array, i32 value);
bool AppendArrayReal(CVL_PDFArrayEx_Data** array, float value);
bool AppendArrayName(CVL_PDFArrayEx_Data** array, StringRef name);
bool AppendArrayWideName(CVL_PDFArrayEx_Data** array, WideStringRef name);
bool AppendArrayReference(CVL_PDFArrayEx_Data** array, u32 objectNumber,
                          CVL_PDFIndirectListEx_Data* document, u32 referrer);
bool AssignMatrixArray(CVL_PDFArrayEx_Data** array, const float m[6]);
// r = {x, y, width, height}; the array is [x y x+width y+height].
bool AssignRectArray(CVL_PDFArrayEx_Data** array, const float r[4]);
void ClearArray(CVL_PDFArrayEx_Data* array);

// --- Dictionaries -----------------------------------------------------------
bool SetDictionaryItem(CVL_PDFDictionaryEx_Data** dict, StringRef key, CVL_PDFObjectEx_Data* object);
bool SetDictionaryBoolean(CVL_PDFDictionaryEx_Data** dict, StringRef key, bool value);
bool SetDictionaryInteger(CVL_PDFDictionaryEx_Data** dict, StringRef key, i32 value);
bool SetDictionaryInteger64(CVL_PDFDictionaryEx_Data** dict, StringRef key, i64 value);
bool SetDictionaryReal(CVL_PDFDictionaryEx_Data** dict, StringRef key, float value);
bool SetDictionaryName(CVL_PDFDictionaryEx_Data** dict, StringRef key, StringRef name);
bool SetDictionaryString(CVL_PDFDictionaryEx_Data** dict, StringRef key, StringRef bytes, bool hex);
bool SetDictionaryWideString(CVL_PDFDictionaryEx_Data** dict, StringRef key, WideStringRef text);
bool SetDictionaryReference(CVL_PDFDictionaryEx_Data** dict, StringRef key, u32 objectNumber,
                            CVL_PDFIndirectListEx_Data* document, u32 referrer);
bool SetDictionaryMatrix(CVL_PDFDictionaryEx_Data** dict, StringRef key, const float m[6]);
bool SetDictionaryRect(CVL_PDFDictionaryEx_Data** dict, StringRef key, const float r[4]);
// Removes and releases the entry; false when there was none.
bool RemoveDictionaryItem(CVL_PDFDictionaryEx_Data* dict, StringRef key);
void ClearDictionary(CVL_PDFDictionaryEx_Data* dict);

// --- Queries (a null object gives the fallback) ------------------------------
CVL_PDFObjectEx_Data* FindDictionaryItem(const CVL_PDFDictionaryEx_Data* dict, StringRef key);
bool HasDictionaryKey(const CVL_PDFDictionaryEx_Data* dict, StringRef key);
void GetSubDictionary(const CVL_PDFDictionaryEx_Data* dict, CVL_PDFDictionaryEx_Data** out,
                      StringRef key);
void GetDictionaryReference(const CVL_PDFDictionaryEx_Data* dict, CVL_PDFReferenceEx_Data** out,
                            StringRef key);
// Missing key: fallback; boolean: 0 or 1; integer: itself (saturated to 32
// bits); real: rounded, halves away from zero; any other kind: 0.
i32 GetDictionaryInteger(const CVL_PDFDictionaryEx_Data* dict, StringRef key, i32 fallback);
i64 GetDictionaryInteger64(const CVL_PDFDictionaryEx_Data* dict, StringRef key, i64 fallback);
void GetDictionaryString(const CVL_PDFDictionaryEx_Data* dict, std::string* out, StringRef key,
                         StringRef fallback);
// The bytes of a string or name up to its first zero byte; empty for UTF-16
// text and other kinds.
void GetPdfStringText(const CVL_PDFObjectEx_Data* object, std::string* out);
void GetObjectDictionary(CVL_PDFObjectEx_Data* object, CVL_PDFDictionaryEx_Data** out);
u32 GetObjectNumber(const CVL_PDFIndirectEx_Data* indirect);
u32 GetReferenceNumber(const CVL_PDFReferenceEx_Data* reference);
void RenumberObject(CVL_PDFObjectEx_Data* object, u32 oldNumber, u32 newNumber);

// --- Release ------------------------------------------------------------------
// Releases any object with everything it owns and empties the pointer;
// an indirect object goes as ReleaseIndirectObjectPtr releases it.
void ReleasePdfObject(CVL_PDFObjectEx_Data** object);
template <class T>
void ReleasePdfObjectHandle(T** object) {
  CVL_PDFObjectEx_Data* base = *object;
  ReleasePdfObject(&base);
  *object = nullptr;
}
// Unless the document defers output: ReleaseContent, Detach and the value go;
// the object itself stays.
void ClearIndirectObject(CVL_PDFIndirectEx_Data* indirect);
// Unless the document defers output (then the document releases it later):
// ReleaseContent, Detach, the value, the object; the pointer is emptied.
void ReleaseIndirectObjectPtr(CVL_PDFIndirectEx_Data** indirect);
template <class T>
void ReleaseIndirectObject(T** indirect) {
  CVL_PDFIndirectEx_Data* base = *indirect;
  ReleaseIndirectObjectPtr(&base);
  if (!base) *indirect = nullptr;
}
// Unless deferring: ReleaseContent and the value go; the object stays listed.
void DropIndirectValue(CVL_PDFIndirectEx_Data* indirect);
void DropIndirectValuePtr(CVL_PDFIndirectEx_Data** indirect);
// Deletes an object now, whatever its document does; for owners that hold
// their objects back themselves.
void DestroyPdfObject(CVL_PDFObjectEx_Data* object);

// --- Object numbers and offsets (under the document's mutex) ------------------
// The first of count new numbers; 0 for a count of 0, a null document or when
// the numbers would pass kMaxObjectNumber.
u32 ReserveObjectNumbers(CVL_PDFIndirectListEx_Data* document, u32 count);
void EnsureXrefCapacity(CVL_PDFIndirectListEx_Data* document, u32 count);
// False for a number of 0 or beyond kMaxObjectNumber.
bool SetXrefOffset(CVL_PDFIndirectListEx_Data* document, u32 objectNumber, u64 offset);
u64 GetXrefOffset(CVL_PDFIndirectListEx_Data* document, u32 objectNumber);
void RecordObjectReference(CVL_PDFIndirectListEx_Data* document, u32 referrer, u32 objectNumber);
