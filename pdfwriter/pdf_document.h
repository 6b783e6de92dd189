// The PDF file being written. A document is created on an output stream and
// writes its header at once; every indirect object reaches the file when its
// creator commits it, at the running end of the file. The document owns the
// catalog, the page tree root, the named destinations and the outline root,
// and keeps the caches through which pages share resources and fonts.
//
// Life: CreatePdfDocument -> AddPdfPage / CommitObject ... -> step
// GetDocumentProgress to its end (fonts, page tree, catalog, cross-reference
// table, trailer) -> ClosePdfDocument.
//
// A document created with deferred output is written as a linearised file
// instead: commits only record the objects (pdf_deferred.h), which stay alive
// until the document goes, and the finish writes the whole file in the order
// of pdf_linearized.h.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pdfwriter/flate.h"
#include "pdfwriter/pdf_deferred.h"
#include "pdfwriter/pdf_docinfo.h"
#include "pdfwriter/pdf_objects.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_progress.h"
#include "pdfwriter/pdf_security.h"
#include "pdfwriter/pdf_stream.h"

class IVL_Stream;
class CVL_PDFDocumentEx_Data;
class CVL_PDFNamedDestinationsEx_Data;
class CVL_PDFOutlineItemEx_Data;

class CVL_PDFCatalogEx_Data final : public CVL_PDFIndirectEx_Data {};

// The page tree root. Its /Kids are built from the document's page numbers
// when it is written, so the document holds four bytes per page until then
// instead of a reference object.
class CVL_PDFRootPagesEx_Data final : public CVL_PDFIndirectEx_Data {
 public:
  void PrepareForWrite() override;
  void Detach() override { kids = nullptr; }
  CVL_PDFArrayEx_Data* kids = nullptr;  // owned by the dictionary
};

// A font resource whose objects are written when the document is finished,
// once every glyph of every page is known. The font layer implements it.
class CVL_PDFFontBaseEx_Data : public CVL_PDFResourceEx_Data {
 public:
  // False when the font's objects could not be written completely.
  virtual bool WriteFontObjects() = 0;
};

// Finishes the document: open pages, fonts, structure objects, then the
// cross-reference table and trailer.
class CVL_PDFDocumentEx_Progress final : public CVL_ProgressBase {
 public:
  explicit CVL_PDFDocumentEx_Progress(CVL_PDFDocumentEx_Data* owner) : owner_(owner) {}
  u32 Step(IVL_ProgressCallback* callback) override;

 private:
  u32 Fail();
  bool WriteTail();

  CVL_PDFDocumentEx_Data* owner_;
  i32 resumeIndex_ = -1;
};

// A cache from 32-bit keys to values that also confirms the content: each
// entry carries an identity (the content's full bytes or its 16-byte digest)
// and a lookup matches only the same key with the same identity, so two
// contents whose keys collide never share an object.
template <class V>
class PdfDocumentCache {
 public:
  V Find(u32 key, StringRef identity) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto range = entries.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.identity == identity.view()) return it->second.value;
    }
    return V();
  }
  // Stores or replaces; returns the value replaced (or V()).
  V Store(u32 key, StringRef identity, V value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto range = entries.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.identity == identity.view()) {
        V old = it->second.value;
        it->second.value = value;
        return old;
      }
    }
    entries.emplace(key, Entry{std::string(identity.view()), value});
    return V();
  }

  struct Entry {
    std::string identity;
    V value;
  };
  std::recursive_mutex mutex;
  std::multimap<u32, Entry> entries;
};

// The digest of the last content given to it, with a copy of that content,
// so that the same bytes given again (a logo on every page) are known by
// comparing them, which is many times faster than digesting them again.
// Content is given as pieces (pixels, palette, shape): a hit needs every
// piece byte for byte the same at the same place of the whole. Content
// larger than kMaxBytes is not remembered (Find then answers false).
class PdfDigestMemo {
 public:
  static constexpr size_t kMaxBytes = 4u << 20;

  // True, with the remembered digest in *digest, when the pieces are
  // exactly the content last remembered.
  bool Find(std::initializer_list<StringRef> pieces, std::string* digest);
  // Remembers the pieces and their digest (forgets what was there; nothing
  // more when the content is larger than kMaxBytes or cannot be copied).
  void Remember(std::initializer_list<StringRef> pieces, StringRef digest);

 private:
  std::mutex mutex_;
  std::string content_;
  std::string digest_;
};

// The caches of page resources (objects) and of numbers.
enum class PdfResourceCache { kImages, kPatterns, kShadings, kColorSpaces, kGraphicsStates, kGroups, kGlyphForms, kCount };
enum class PdfNumberCache { kMaskImages, kJbig2Globals, kIndexedLookups, kCidSystemInfo, kToUnicode,
                            kDescendantFonts, kCount };

class CVL_PDFDocumentEx_Data final : public CVL_PDFIndirectListEx_Data {
 public:
  CVL_PDFDocumentEx_Data();
  ~CVL_PDFDocumentEx_Data() override;

  u32 context = 0;
  IVL_Stream* output = nullptr;  // not owned
  // Every byte of the file goes through this buffer onto output, at the
  // offsets it would have had written straight; it drains when full, after
  // the file's tail and when the document is released.
  CVL_BufferedOutputStream file;
  IVL_PDFSecuritySettings* security = nullptr;
  IVL_PDFDocumentInfo* info = nullptr;
  float dotsPerInch = 72;
  u32 flags = 0;  // nonzero: pages use top-down coordinates

  // Makes the canvas of every page added (null: pages have none and an
  // empty content stream).
  PdfPageCanvasFactory canvasFactory = nullptr;

  // Lock order, everywhere: a progress object's step lock (the document's
  // before a page's), a page canvas's lock, the resource caches' locks (the
  // image cache before the caches of the objects an image refers to), the
  // offset lock, the page lock, the numbering lock (CVL_PDFIndirectListEx_Data).
  // So a page is ended (its canvas finishes the content) before its objects
  // are committed, and drawing may commit resources under the canvas lock.
  u64 fileOffset = 0;
  std::recursive_mutex offsetMutex;
  // Set when an object could not be written whole (the output refused or
  // shortened a write, a value nested too deep, an object of an encrypted
  // document that could not be encrypted) or a page's content could not be
  // made; nothing more is written after it and the document reports the
  // failure.
  bool failed = false;
  // Set while the document releases its content: a page released from then
  // on is not written.
  bool closing = false;

  u32 catalogNumber = 0;
  u32 infoNumber = 0;  // 0: no Info dictionary
  // The file identifier every trailer writes, taken once at creation.
  PdfFileId fileId;
  PdfSecurityState securityState;
  CVL_PDFCatalogEx_Data* catalog = nullptr;
  CVL_PDFRootPagesEx_Data* rootPages = nullptr;
  CVL_PDFNamedDestinationsEx_Data* namedDestinations = nullptr;
  CVL_PDFOutlineItemEx_Data* outlineRoot = nullptr;

  std::recursive_mutex pageMutex;
  // One entry per page ever added, by index; null once the page is released.
  std::vector<CVL_PDFPageEx_Data*> pages;
  // The number reserved for each page index (0: none yet), also for pages
  // that do not exist yet.
  std::vector<u32> pageNumbers;
  struct PageSize {
    i32 index;
    u32 one;
    float width, height;
  };
  // Kept for the linearised writer, which alone reads it.
  std::vector<PageSize> pageSizes;

  PdfDocumentCache<CVL_PDFResourceEx_Data*> resourceCaches[static_cast<int>(PdfResourceCache::kCount)];
  PdfDocumentCache<u32> numberCaches[static_cast<int>(PdfNumberCache::kCount)];
  // The drawing layer's memo of the last bitmap digested for the image cache.
  PdfDigestMemo imageDigestMemo;
  // Horizontal and vertical fonts; one mutex for both.
  std::recursive_mutex fontMutex;
  std::map<u32, CVL_PDFFontBaseEx_Data*> fonts[2];

  CVL_PDFDocumentEx_Progress progress;
  u32 imageEncodingOption = 0;
  // The recorded objects and sections of a document that defers output.
  PdfDeferredOutput deferred;

  // The optional-content groups written so far (AddOptionalContentGroup),
  // in the order they were added; the mutex is taken after every other lock.
  std::mutex optionalContentMutex;
  std::vector<u32> optionalContentGroups;

  // One deflate stream for the whole document (see PdfDocumentDeflater);
  // made on first use. The mutex is taken after every other lock.
  std::mutex deflaterMutex;
  FlateEncoder* deflater = nullptr;
};

// The document's deflate stream lent for one compression onto destination
// with the given settings (zlib's default level unless told): reset
// (deflateReset) for each use instead of made anew, since a new zlib stream
// allocates and clears about 256 KB. The bytes are those of a new encoder
// with those settings. While another thread holds it, a new encoder of its
// own serves instead.
class PdfDocumentDeflater {
 public:
  PdfDocumentDeflater(CVL_PDFDocumentEx_Data* document, IVL_Stream* destination,
                      FlateSettings settings = {});
  ~PdfDocumentDeflater();
  PdfDocumentDeflater(const PdfDocumentDeflater&) = delete;
  PdfDocumentDeflater& operator=(const PdfDocumentDeflater&) = delete;
  // Null when no encoder could be made.
  FlateEncoder* get() const { return encoder_; }

 private:
  CVL_PDFDocumentEx_Data* document_;
  FlateEncoder* encoder_ = nullptr;
  bool lent_ = false;  // the document's own, under its mutex
};

// Creation: the header is written at once, then, as the caller asks, the
// encryption dictionary (security settings that switch encryption on) and
// the Info dictionary (document information). False (and a null document)
// for a null output, a header version outside 1.0-9.9, encryption asked for
// that could not be set up, or a write during creation that failed.
// canvasFactory makes the canvas of each page (the drawing layer's is
// NewPdfPageCanvas, pdfdraw/drawing_api.h); without one, pages have no
// canvas and an empty content stream. With deferredOutput the document is
// written as a linearised file when it is finished.
bool CreatePdfDocument(CVL_PDFDocumentEx_Data** out, u32 context, IVL_Stream* output,
                       IVL_PDFSecuritySettings* security, IVL_PDFDocumentInfo* info,
                       float dotsPerInch, u32 flags, PdfPageCanvasFactory canvasFactory = nullptr,
                       bool deferredOutput = false);
bool BeginPdfDocument(CVL_PDFDocumentEx_Data** out, u32 context, IVL_Stream* output,
                      IVL_PDFSecuritySettings* security, IVL_PDFDocumentInfo* info,
                      float dotsPerInch, u32 flags, PdfPageCanvasFactory canvasFactory = nullptr,
                      bool deferredOutput = false);
bool InitCatalog(CVL_PDFCatalogEx_Data* catalog, CVL_PDFDocumentEx_Data* document, u32 number);
bool InitDocumentStructure(CVL_PDFDocumentEx_Data* document);

// Writes the object at the end of the file, once. True when it is in the file
// whole (also when it was written before); false for a null object, a write
// the output refused or shortened, or a document whose output already failed.
// While the document defers output the object is only recorded (once), and
// written by the linearised writer with the same encryption flag.
bool CommitObject(CVL_PDFDocumentEx_Data* document, CVL_PDFIndirectEx_Data* object, bool encrypt);

// Writes value at once as the object of that number (reserved by the caller,
// who may have needed it as a referrer inside the value), then releases it;
// the value goes in every case. False for a number of 0 or a failed write.
bool CommitValue(CVL_PDFDocumentEx_Data* document, u32 number, CVL_PDFObjectEx_Data* value,
                 bool encrypt);
// The same under a number of its own: the number; 0 for a null value
// (nothing reserved or written), when no number can be had, or when the
// write failed.
u32 CommitNewObject(CVL_PDFDocumentEx_Data* document, CVL_PDFObjectEx_Data* value, bool encrypt);

u64 GetFileOffset(CVL_PDFDocumentEx_Data* document);
void SetFileOffset(CVL_PDFDocumentEx_Data* document, u64 offset);
u32 GetDocumentFlags(const CVL_PDFDocumentEx_Data* document);
IVL_Progress* GetDocumentProgress(CVL_PDFDocumentEx_Data* document);
// Marks the document failed (see CVL_PDFDocumentEx_Data::failed).
void FailDocument(CVL_PDFDocumentEx_Data* document);
// True when the document failed: it can no longer be finished whole.
bool HasDocumentFailed(CVL_PDFDocumentEx_Data* document);

// Optional content. A group (/Type /OCG) that content refers to must be
// listed in the catalog's /OCProperties, which the finish writes from this
// list: /OCGs names every group and the default configuration /D shows them
// all, in the order added, in its /Order (and leaves them on). Only numbers
// of groups already committed belong here; 0 is ignored.
void AddOptionalContentGroup(CVL_PDFDocumentEx_Data* document, u32 groupNumber);
// Sets the catalog's /OCProperties from the groups added (nothing without
// any); the finish calls it before the catalog is written.
void SetOptionalContentProperties(CVL_PDFDocumentEx_Data* document);

// Caches. The identity confirms the content behind the key (see
// PdfDocumentCache); a null resource or a number 0 is not stored.
CVL_PDFResourceEx_Data* FindCachedResource(CVL_PDFDocumentEx_Data* document, PdfResourceCache cache,
                                           u32 key, StringRef identity = {});
void CacheResource(CVL_PDFDocumentEx_Data* document, PdfResourceCache cache, u32 key,
                   CVL_PDFResourceEx_Data* resource, StringRef identity = {});
u32 FindCachedNumber(CVL_PDFDocumentEx_Data* document, PdfNumberCache cache, u32 key,
                     StringRef identity = {});
void CacheNumber(CVL_PDFDocumentEx_Data* document, PdfNumberCache cache, u32 key, u32 number,
                 StringRef identity = {});

CVL_PDFResourceEx_Data* FindCachedImage(CVL_PDFDocumentEx_Data* document, u32 key,
                                        StringRef identity = {});
void CacheImage(CVL_PDFDocumentEx_Data* document, u32 key, CVL_PDFResourceEx_Data* resource,
                StringRef identity = {});
u32 FindCachedMaskImage(CVL_PDFDocumentEx_Data* document, u32 key, StringRef identity = {});
void CacheMaskImage(CVL_PDFDocumentEx_Data* document, u32 key, u32 number, StringRef identity = {});
u32 FindCachedToUnicode(CVL_PDFDocumentEx_Data* document, u32 key, StringRef identity = {});
void CacheToUnicode(CVL_PDFDocumentEx_Data* document, u32 key, u32 number, StringRef identity = {});
u32 FindCachedDescendantFont(CVL_PDFDocumentEx_Data* document, u32 key, StringRef identity = {});
void CacheDescendantFont(CVL_PDFDocumentEx_Data* document, u32 key, u32 number,
                         StringRef identity = {});

// Fonts of one writing direction (0 horizontal, 1 vertical) by font key.
CVL_PDFFontBaseEx_Data* FindCachedFont(CVL_PDFDocumentEx_Data* document, u32 vertical, u32 key);
// The document owns the font from here; a font already under the key stays.
bool CacheFont(CVL_PDFDocumentEx_Data* document, u32 vertical, u32 key, CVL_PDFFontBaseEx_Data* font);

// The trailer entries after /Root: " /Info n 0 R" and " /Encrypt n 0 R" for
// nonzero numbers, then the /ID. Every trailer writer uses it, with the
// numbers the objects have in its file.
void WriteTrailerEntries(PdfTextStream& text, u32 infoNumber, u32 encryptNumber,
                         const PdfFileId& fileId);

// Releases everything the document holds, destroys it and empties the
// handle. True when the file is complete: the document progress finished
// and every write, the tail's included, reached the output whole. The output
// stream is neither closed nor released.
bool ClosePdfDocument(CVL_PDFDocumentEx_Data** handle);
void ReleaseDocumentContent(CVL_PDFDocumentEx_Data* document);
