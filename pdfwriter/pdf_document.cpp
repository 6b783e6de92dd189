#include "pdfwriter/pdf_document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "pdfwriter/flate.h"
#include "pdfwriter/pdf_crypt_filter.h"
#include "pdfwriter/pdf_linearized.h"
#include "pdfwriter/pdf_outline.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_serialize.h"
#include "pdfwriter/pdf_stream.h"

namespace {

// "%PDF-1.7", LF, then "%" with four bytes above 0x7F and CR LF, so that
// transfer programs take the file for binary.
constexpr u8 kHeaderMarker[] = {0x25, 0xC2, 0xB3, 0xC7, 0xD8, 0x0D, 0x0A};

// Tail text is written in pieces of about this size.
constexpr size_t kTailPiece = 64 * 1024;

}  // namespace

CVL_PDFDocumentEx_Data::CVL_PDFDocumentEx_Data() : progress(this) {}

CVL_PDFDocumentEx_Data::~CVL_PDFDocumentEx_Data() { DestroyFlateEncoder(deflater); }

bool PdfDigestMemo::Find(std::initializer_list<StringRef> pieces, std::string* digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (digest_.empty()) return false;
  size_t at = 0;
  for (StringRef piece : pieces) {
    if (piece.length > content_.size() - at) return false;
    if (piece.length && (!piece.data || std::memcmp(content_.data() + at, piece.data, piece.length) != 0))
      return false;
    at += piece.length;
  }
  if (at != content_.size()) return false;
  *digest = digest_;
  return true;
}

void PdfDigestMemo::Remember(std::initializer_list<StringRef> pieces, StringRef digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  content_.clear();
  digest_.clear();
  size_t total = 0;
  for (StringRef piece : pieces) {
    if (piece.length && !piece.data) return;
    total += piece.length;
  }
  if (total > kMaxBytes || digest.length == 0) return;
  try {
    content_.reserve(total);
    for (StringRef piece : pieces) content_.append(piece.data, piece.length);
    digest_.assign(digest.view());
  } catch (const std::bad_alloc&) {
    content_.clear();
    digest_.clear();
  }
}

PdfDocumentDeflater::PdfDocumentDeflater(CVL_PDFDocumentEx_Data* document, IVL_Stream* destination,
                                         FlateSettings settings)
    : document_(document) {
  if (!destination) return;
  if (document && document->deflaterMutex.try_lock()) {
    FlateEncoder*& shared = document->deflater;
    if (shared && !FlateEncoderRestart(shared, destination, settings)) {
      DestroyFlateEncoder(shared);
      shared = nullptr;
    }
    if (!shared) shared = CreateFlateEncoder(settings.level, destination, settings.strategy);
    if (shared) {
      encoder_ = shared;
      lent_ = true;
      return;
    }
    document->deflaterMutex.unlock();
  }
  encoder_ = CreateFlateEncoder(settings.level, destination, settings.strategy);
}

PdfDocumentDeflater::~PdfDocumentDeflater() {
  if (lent_) document_->deflaterMutex.unlock();
  else DestroyFlateEncoder(encoder_);
}

// --- Structure objects ------------------------------------------------------------

void CVL_PDFRootPagesEx_Data::PrepareForWrite() {
  auto* doc = static_cast<CVL_PDFDocumentEx_Data*>(document);
  auto* dict = static_cast<CVL_PDFDictionaryEx_Data*>(value);
  if (!doc || !dict) return;
  std::lock_guard<std::recursive_mutex> lock(doc->pageMutex);
  // A finished document streams /Kids from the page numbers
  // (CommitPageTreeRoot); the generic writer of deferred output needs the
  // references as objects.
  if (kids && IsDeferring(doc)) {
    ClearArray(kids);
    kids->items.reserve(doc->pages.size());
    for (size_t i = 0; i < doc->pages.size(); ++i) {
      AppendArrayReference(&kids, doc->pageNumbers[i], doc, number);
    }
  }
  SetDictionaryInteger(&dict, "Count", static_cast<i32>(doc->pages.size()));
}

namespace {

// Writes the page tree root at the end of the file as CommitObject would,
// with its /Kids written straight from the page numbers in pieces, so that
// no reference object per page is built: the bytes are those of the generic
// writer.
bool CommitPageTreeRoot(CVL_PDFDocumentEx_Data* doc) {
  CVL_PDFRootPagesEx_Data* root = doc->rootPages;
  // Deferred output keeps the root as an object with its /Kids.
  if (IsDeferring(doc)) return CommitObject(doc, root, true);
  std::lock_guard<std::recursive_mutex> lock(doc->offsetMutex);
  if (GetXrefOffset(doc, root->number) != 0) return true;
  if (doc->failed) return false;
  root->PrepareForWrite();
  const u64 offset = doc->fileOffset;
  if (!SetXrefOffset(doc, root->number, offset)) return false;

  u64 position = offset;
  bool complete = true;
  PdfTextStream text;
  auto flush = [&]() {
    u32 written = FlushTextToStream(text, &doc->file, position);
    complete = complete && written == text.size();
    position += written;
    text.Clear();
  };
  WritePdfInteger(text, root->number, 0);
  text.Append(" 0 obj\r<<");
  bool first = true;
  for (const auto& [key, item] : static_cast<CVL_PDFDictionaryEx_Data*>(root->value)->entries) {
    WritePdfDictionaryKey(text, key, first);
    first = false;
    if (item != root->kids) {
      WritePdfValue(item, text, nullptr, -1, &complete);
      continue;
    }
    text.Append(" [");
    std::lock_guard<std::recursive_mutex> pages(doc->pageMutex);
    for (size_t i = 0; i < doc->pages.size(); ++i) {
      if (i) text.Put(' ');
      WritePdfInteger(text, doc->pageNumbers[i], 0);
      text.Append(" 0 R");
      if (text.size() >= kTailPiece) flush();
    }
    text.Put(']');
  }
  text.Append(">>\rendobj\r");
  flush();
  doc->fileOffset = position;
  if (!complete) {
    SetXrefOffset(doc, root->number, 0);
    doc->failed = true;
  }
  return complete;
}

}  // namespace

bool InitCatalog(CVL_PDFCatalogEx_Data* catalog, CVL_PDFDocumentEx_Data* document, u32 number) {
  if (!catalog) return false;
  CVL_PDFDictionaryEx_Data* dict = nullptr;
  NewPdfDictionary(&dict);
  catalog->number = number;
  catalog->value = dict;
  catalog->document = document;
  return true;
}

bool InitDocumentStructure(CVL_PDFDocumentEx_Data* document) {
  auto* root = new CVL_PDFRootPagesEx_Data;
  CVL_PDFDictionaryEx_Data* dict = nullptr;
  SetDictionaryName(&dict, "Type", "Pages");
  CVL_PDFArrayEx_Data* kids = nullptr;
  NewPdfArray(&kids);
  SetDictionaryItem(&dict, "Kids", kids);
  root->kids = kids;
  root->number = 2;
  root->value = dict;
  root->document = document;
  document->rootPages = root;
  document->namedDestinations = new CVL_PDFNamedDestinationsEx_Data;
  document->outlineRoot = new CVL_PDFOutlineItemEx_Data;
  document->outlineRoot->flags = CVL_PDFOutlineItemEx_Data::kOpen;
  return true;
}

bool BeginPdfDocument(CVL_PDFDocumentEx_Data** out, u32 context, IVL_Stream* output,
                      IVL_PDFSecuritySettings* security, IVL_PDFDocumentInfo* info,
                      float dotsPerInch, u32 flags, PdfPageCanvasFactory canvasFactory,
                      bool deferredOutput) {
  if (!out) return false;
  *out = nullptr;
  if (!output) return false;

  auto document = std::make_unique<CVL_PDFDocumentEx_Data>();
  // Before the first commit: the encryption and Info dictionaries are
  // recorded like every other object.
  document->deferredOutput = deferredOutput ? 1 : 0;
  // 1 catalog, 2 page tree root, 3 Info dictionary when there is information.
  ReserveObjectNumbers(document.get(), info ? 3 : 2);
  InitDocumentStructure(document.get());
  document->context = context;
  document->output = output;
  document->file.SetTarget(output);
  document->security = security;
  document->info = info;
  document->flags = flags;
  document->canvasFactory = canvasFactory;
  document->dotsPerInch = std::isfinite(dotsPerInch) ? std::max(72.0f, dotsPerInch) : 72.0f;

  document->catalogNumber = 1;
  document->catalog = new CVL_PDFCatalogEx_Data;
  InitCatalog(document->catalog, document.get(), 1);

  auto fail = [&]() {
    ReleaseDocumentContent(document.get());
    return false;
  };
  i32 major = 1, minor = 7;
  if (info) info->GetVersion(context, &major, &minor);
  if (major < 1 || major > 9 || minor < 0 || minor > 9) return fail();
  std::string header = "%PDF-";
  header += static_cast<char>('0' + major);
  header += '.';
  header += static_cast<char>('0' + minor);
  header += '\n';
  header.append(reinterpret_cast<const char*>(kHeaderMarker), sizeof kHeaderMarker);
  u64 written = WriteAllToStream(&document->file, 0, reinterpret_cast<const u8*>(header.data()),
                                 header.size());
  if (written != header.size()) return fail();
  document->fileOffset = written;

  ReadFileId(info, context, &document->fileId);
  if (!SetupStandardSecurity(&document->securityState, document.get())) return fail();

  auto* catalog = static_cast<CVL_PDFDictionaryEx_Data*>(document->catalog->value);
  SetDictionaryName(&catalog, "Type", "Catalog");
  SetDictionaryReference(&catalog, "Pages", 2, document.get(), 1);

  if (document->namedDestinations) {
    CVL_PDFDictionaryEx_Data* names = nullptr;
    NewPdfDictionary(&names);
    SetDictionaryItem(&catalog, "Names", names);
    u32 n = ReserveObjectNumbers(document.get(), 1);
    SetDictionaryReference(&names, "Dests", n, document.get(), 1);
    document->namedDestinations->Init(document.get(), n);
  }
  if (document->outlineRoot) {
    u32 m = ReserveObjectNumbers(document.get(), 1);
    SetDictionaryReference(&catalog, "Outlines", m, document.get(), 1);
    document->outlineRoot->Init(document.get(), nullptr, m);
  }
  if (info && !WriteInfoDictionary(document.get(), context, info, 3)) return fail();
  // What creation wrote is in the output before the caller goes on.
  if (!document->file.Drain()) return fail();
  *out = document.release();
  return true;
}

bool CreatePdfDocument(CVL_PDFDocumentEx_Data** out, u32 context, IVL_Stream* output,
                       IVL_PDFSecuritySettings* security, IVL_PDFDocumentInfo* info,
                       float dotsPerInch, u32 flags, PdfPageCanvasFactory canvasFactory,
                       bool deferredOutput) {
  return BeginPdfDocument(out, context, output, security, info, dotsPerInch, flags, canvasFactory,
                          deferredOutput);
}

// --- Commit -----------------------------------------------------------------------------

bool CommitObject(CVL_PDFDocumentEx_Data* document, CVL_PDFIndirectEx_Data* object, bool encrypt) {
  if (!document || !object) return false;
  std::lock_guard<std::recursive_mutex> lock(document->offsetMutex);
  const u32 number = object->number;
  if (GetXrefOffset(document, number) != 0) return true;  // written before
  if (document->failed) return false;
  if (IsDeferring(document) && !document->linearWriting) {
    return RecordDeferredObject(document, object, encrypt);
  }
  CVL_PDFCryptFilter* filter = nullptr;
  if (encrypt && document->securityState.encryptNumber != 0) {
    filter = CreateObjectCryptFilter(&document->securityState, number, 0);
    if (!filter) {
      // Written in clear, the object would be garbage to every reader.
      document->failed = true;
      return false;
    }
  }
  const u64 offset = document->fileOffset;
  if (!SetXrefOffset(document, number, offset)) {
    ReleaseCryptFilter(filter);
    return false;
  }
  bool complete = true;
  u64 written = WriteIndirectObject(object, &document->file, offset, filter, &complete);
  if (filter && filter->HasFailed()) complete = false;
  ReleaseCryptFilter(filter);
  document->fileOffset = offset + written;
  if (!complete) {
    // A damaged object is not listed as written; nothing more goes after it.
    SetXrefOffset(document, number, 0);
    document->failed = true;
    return false;
  }
  return true;
}

bool CommitValue(CVL_PDFDocumentEx_Data* document, u32 number, CVL_PDFObjectEx_Data* value,
                 bool encrypt) {
  if (!number || !value) {
    ReleasePdfObject(&value);
    return false;
  }
  CVL_PDFIndirectEx_Data* object = nullptr;
  NewIndirectObject(&object, number, value, document);
  const bool written = CommitObject(document, object, encrypt);
  ReleaseIndirectObject(&object);
  return written;
}

u32 CommitNewObject(CVL_PDFDocumentEx_Data* document, CVL_PDFObjectEx_Data* value, bool encrypt) {
  const u32 number = value ? ReserveObjectNumbers(document, 1) : 0;
  return CommitValue(document, number, value, encrypt) ? number : 0;
}

u64 GetFileOffset(CVL_PDFDocumentEx_Data* document) {
  if (!document) return 0;
  std::lock_guard<std::recursive_mutex> lock(document->offsetMutex);
  return document->fileOffset;
}

void SetFileOffset(CVL_PDFDocumentEx_Data* document, u64 offset) {
  if (!document) return;
  std::lock_guard<std::recursive_mutex> lock(document->offsetMutex);
  document->fileOffset = offset;
}

u32 GetDocumentFlags(const CVL_PDFDocumentEx_Data* document) { return document ? document->flags : 0; }

IVL_Progress* GetDocumentProgress(CVL_PDFDocumentEx_Data* document) {
  return document ? &document->progress : nullptr;
}

void FailDocument(CVL_PDFDocumentEx_Data* document) {
  if (!document) return;
  std::lock_guard<std::recursive_mutex> lock(document->offsetMutex);
  document->failed = true;
}

bool HasDocumentFailed(CVL_PDFDocumentEx_Data* document) {
  if (!document) return false;
  std::lock_guard<std::recursive_mutex> lock(document->offsetMutex);
  return document->failed;
}

// --- Optional content ----------------------------------------------------------------------

void AddOptionalContentGroup(CVL_PDFDocumentEx_Data* document, u32 groupNumber) {
  if (!document || groupNumber == 0) return;
  std::lock_guard<std::mutex> lock(document->optionalContentMutex);
  document->optionalContentGroups.push_back(groupNumber);
}

void SetOptionalContentProperties(CVL_PDFDocumentEx_Data* document) {
  if (!document || !document->catalog) return;
  std::vector<u32> groups;
  {
    std::lock_guard<std::mutex> lock(document->optionalContentMutex);
    groups = document->optionalContentGroups;
  }
  if (groups.empty()) return;
  const u32 catalogNumber = document->catalog->number;
  auto list = [&]() {
    CVL_PDFArrayEx_Data* array = nullptr;
    NewPdfArray(&array);
    for (u32 group : groups) AppendArrayReference(&array, group, document, catalogNumber);
    return array;
  };
  CVL_PDFDictionaryEx_Data* configuration = nullptr;
  NewPdfDictionary(&configuration);
  SetDictionaryItem(&configuration, "Order", list());
  CVL_PDFDictionaryEx_Data* properties = nullptr;
  NewPdfDictionary(&properties);
  SetDictionaryItem(&properties, "OCGs", list());
  SetDictionaryItem(&properties, "D", configuration);
  auto* catalog = static_cast<CVL_PDFDictionaryEx_Data*>(document->catalog->value);
  SetDictionaryItem(&catalog, "OCProperties", properties);
}

// --- Caches -------------------------------------------------------------------------------

namespace {

void DestroyResource(CVL_PDFResourceEx_Data* resource) {
  if (!resource) return;
  ClearIndirectObject(resource);
  DestroyPdfObject(resource);
}

}  // namespace

CVL_PDFResourceEx_Data* FindCachedResource(CVL_PDFDocumentEx_Data* document, PdfResourceCache cache,
                                           u32 key, StringRef identity) {
  if (!document) return nullptr;
  return document->resourceCaches[static_cast<int>(cache)].Find(key, identity);
}

void CacheResource(CVL_PDFDocumentEx_Data* document, PdfResourceCache cache, u32 key,
                   CVL_PDFResourceEx_Data* resource, StringRef identity) {
  if (!document || !resource) return;
  CVL_PDFResourceEx_Data* replaced =
      document->resourceCaches[static_cast<int>(cache)].Store(key, identity, resource);
  // The cache owns its resources, except those deferred output keeps.
  if (replaced != resource && !IsDeferredObject(document, replaced)) DestroyResource(replaced);
}

u32 FindCachedNumber(CVL_PDFDocumentEx_Data* document, PdfNumberCache cache, u32 key,
                     StringRef identity) {
  if (!document) return 0;
  return document->numberCaches[static_cast<int>(cache)].Find(key, identity);
}

void CacheNumber(CVL_PDFDocumentEx_Data* document, PdfNumberCache cache, u32 key, u32 number,
                 StringRef identity) {
  if (!document || number == 0) return;
  document->numberCaches[static_cast<int>(cache)].Store(key, identity, number);
}

CVL_PDFResourceEx_Data* FindCachedImage(CVL_PDFDocumentEx_Data* document, u32 key, StringRef identity) {
  return FindCachedResource(document, PdfResourceCache::kImages, key, identity);
}
void CacheImage(CVL_PDFDocumentEx_Data* document, u32 key, CVL_PDFResourceEx_Data* resource,
                StringRef identity) {
  CacheResource(document, PdfResourceCache::kImages, key, resource, identity);
}
u32 FindCachedMaskImage(CVL_PDFDocumentEx_Data* document, u32 key, StringRef identity) {
  return FindCachedNumber(document, PdfNumberCache::kMaskImages, key, identity);
}
void CacheMaskImage(CVL_PDFDocumentEx_Data* document, u32 key, u32 number, StringRef identity) {
  CacheNumber(document, PdfNumberCache::kMaskImages, key, number, identity);
}
u32 FindCachedToUnicode(CVL_PDFDocumentEx_Data* document, u32 key, StringRef identity) {
  return FindCachedNumber(document, PdfNumberCache::kToUnicode, key, identity);
}
void CacheToUnicode(CVL_PDFDocumentEx_Data* document, u32 key, u32 number, StringRef identity) {
  CacheNumber(document, PdfNumberCache::kToUnicode, key, number, identity);
}
u32 FindCachedDescendantFont(CVL_PDFDocumentEx_Data* document, u32 key, StringRef identity) {
  return FindCachedNumber(document, PdfNumberCache::kDescendantFonts, key, identity);
}
void CacheDescendantFont(CVL_PDFDocumentEx_Data* document, u32 key, u32 number, StringRef identity) {
  CacheNumber(document, PdfNumberCache::kDescendantFonts, key, number, identity);
}

CVL_PDFFontBaseEx_Data* FindCachedFont(CVL_PDFDocumentEx_Data* document, u32 vertical, u32 key) {
  if (!document) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(document->fontMutex);
  auto& map = document->fonts[vertical ? 1 : 0];
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

bool CacheFont(CVL_PDFDocumentEx_Data* document, u32 vertical, u32 key, CVL_PDFFontBaseEx_Data* font) {
  if (!document || !font) return false;
  std::lock_guard<std::recursive_mutex> lock(document->fontMutex);
  return document->fonts[vertical ? 1 : 0].emplace(key, font).second;
}

// --- Finish -----------------------------------------------------------------------------------

u32 CVL_PDFDocumentEx_Progress::Fail() {
  state_ = kProgressFailed;
  return state_;
}

u32 CVL_PDFDocumentEx_Progress::Step(IVL_ProgressCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_ != kProgressInProgress) return state_;
  CVL_PDFDocumentEx_Data* doc = owner_;
  if (HasDocumentFailed(doc)) return Fail();

  if (percent_ < 80) {
    // Pages that were added but never ended are written now, so that /Kids
    // names only objects that are in the file.
    std::vector<CVL_PDFPageEx_Data*> open;
    {
      std::lock_guard<std::recursive_mutex> pages(doc->pageMutex);
      for (CVL_PDFPageEx_Data* page : doc->pages) {
        if (page && page->progress.GetState() == kProgressInProgress) open.push_back(page);
      }
    }
    for (CVL_PDFPageEx_Data* page : open) {
      if (page->progress.Step(nullptr) != kProgressFinished) return Fail();
    }
    percent_ = 80;
    resumeIndex_ = -1;
  }

  if (percent_ < 90) {
    std::lock_guard<std::recursive_mutex> fonts(doc->fontMutex);
    i32 entry = 0;
    for (auto& map : doc->fonts) {
      for (auto& [key, font] : map) {
        if (entry > resumeIndex_) {
          if (!font->WriteFontObjects() || HasDocumentFailed(doc)) return Fail();
          if (callback && callback->ShouldPause()) {
            resumeIndex_ = entry;
            return kProgressInProgress;
          }
        }
        ++entry;
      }
    }
    resumeIndex_ = entry;
    percent_ = 90;
  }

  if (percent_ < 92) {
    SetOptionalContentProperties(doc);
    bool ok = CommitPageTreeRoot(doc) && CommitObject(doc, doc->catalog, true);
    if (ok && doc->namedDestinations) ok = CommitObject(doc, doc->namedDestinations, true);
    if (ok && doc->outlineRoot) {
      // Deferred output records the root before its items, as the file
      // shows them.
      if (IsDeferring(doc)) {
        ok = CommitObject(doc, doc->outlineRoot, true) && doc->outlineRoot->WriteLinks();
      } else {
        ok = doc->outlineRoot->WriteLinks() && CommitObject(doc, doc->outlineRoot, true);
      }
    }
    if (!ok) return Fail();
    percent_ = 92;
    if (callback && callback->ShouldPause()) return kProgressInProgress;
  }

  if (percent_ < 95) percent_ = 95;
  if (percent_ > 99) return state_;

  bool hasPages;
  {
    std::lock_guard<std::recursive_mutex> pages(doc->pageMutex);
    hasPages = !doc->pages.empty();
  }
  bool written;
  if (!IsDeferring(doc)) {
    written = WriteTail();
  } else if (hasPages) {
    written = WriteLinearizedDocument(doc);
  } else {
    // Without a first page to show, the file is an ordinary one.
    written = WriteDeferredObjectsInOrder(doc) && WriteTail();
  }
  if (!written) return Fail();
  state_ = kProgressFinished;
  percent_ = 100;
  return state_;
}

void WriteTrailerEntries(PdfTextStream& text, u32 infoNumber, u32 encryptNumber,
                         const PdfFileId& fileId) {
  if (infoNumber) {
    text.Append(" /Info ");
    WritePdfInteger(text, infoNumber, 0);
    text.Append(" 0 R");
  }
  if (encryptNumber) {
    text.Append(" /Encrypt ");
    WritePdfInteger(text, encryptNumber, 0);
    text.Append(" 0 R");
  }
  WriteTrailerFileId(text, fileId);
}

// The cross-reference table, trailer, startxref and end marker, written at
// the end of the file in pieces.
bool CVL_PDFDocumentEx_Progress::WriteTail() {
  CVL_PDFDocumentEx_Data* doc = owner_;
  std::lock_guard<std::recursive_mutex> lock(doc->offsetMutex);
  if (doc->failed) return false;
  const u64 start = doc->fileOffset;
  u64 position = start;
  PdfTextStream text;
  auto flush = [&]() {
    u32 written = FlushTextToStream(text, &doc->file, position);
    bool whole = written == text.size();
    position += written;
    text.Clear();
    return whole;
  };

  u32 size;
  {
    std::lock_guard<std::recursive_mutex> numbers(doc->mutex);
    size = doc->nextNumber;
    text.Append("xref\r\n0 ");
    WritePdfInteger(text, size, 0);
    for (u32 number = 0; number < size; ++number) {
      u64 offset = number < doc->offsets.size() ? doc->offsets[number] : 0;
      if (number == 0 || offset == 0) WriteXrefEntry(text, 0, 65535, true, -1);
      else WriteXrefEntry(text, offset, 0, false, -1);
      if (text.size() >= kTailPiece && !flush()) {
        doc->failed = true;
        return false;
      }
    }
  }
  text.Append("\r\ntrailer<</Size ");
  WritePdfInteger(text, size, 0);
  text.Append(" /Root ");
  WritePdfInteger(text, doc->catalogNumber, 0);
  text.Append(" 0 R");
  WriteTrailerEntries(text, doc->infoNumber, doc->securityState.encryptNumber, doc->fileId);
  text.Append(">>\rstartxref\r");
  WritePdfInteger(text, static_cast<i64>(start), 0);
  text.Append("\r%%EOF\r");
  // The file is whole only once the buffer has reached the output.
  if (!flush() || !doc->file.Drain()) {
    doc->failed = true;
    return false;
  }
  return true;
}

// --- Teardown ----------------------------------------------------------------------------------

void ReleaseDocumentContent(CVL_PDFDocumentEx_Data* document) {
  if (!document) return;
  document->closing = true;
  if (document->output) document->file.Flush();
  // Deferred output destroys what it recorded; the rest goes as usual.
  if (IsDeferring(document)) ReleaseDeferredObjects(document);

  auto release = [](auto*& object) {
    CVL_PDFIndirectEx_Data* base = object;
    ReleaseIndirectObjectPtr(&base);
    object = nullptr;
  };
  release(document->rootPages);
  release(document->catalog);
  release(document->namedDestinations);
  release(document->outlineRoot);
  WipeSecurityKey(&document->securityState.fileKey);

  std::vector<CVL_PDFPageEx_Data*> pages;
  {
    std::lock_guard<std::recursive_mutex> lock(document->pageMutex);
    pages.swap(document->pages);
    document->pageNumbers.clear();
    document->pageSizes.clear();
  }
  for (CVL_PDFPageEx_Data* page : pages) {
    if (!page) continue;
    page->index = -1;  // already unlisted
    ReleaseIndirectObject(&page);
  }

  for (auto& cache : document->resourceCaches) {
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    for (auto& [key, entry] : cache.entries) DestroyResource(entry.value);
    cache.entries.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(document->fontMutex);
    for (auto& map : document->fonts) {
      for (auto& [key, font] : map) DestroyResource(font);
      map.clear();
    }
  }
  for (auto& cache : document->numberCaches) {
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    cache.entries.clear();
  }
}

bool ClosePdfDocument(CVL_PDFDocumentEx_Data** handle) {
  if (!handle || !*handle) return false;
  CVL_PDFDocumentEx_Data* document = *handle;
  bool complete = document->progress.GetState() == kProgressFinished && !HasDocumentFailed(document);
  if (document->output && document->file.Flush() == 0) complete = false;
  ReleaseDocumentContent(document);
  delete document;
  *handle = nullptr;
  return complete;
}
