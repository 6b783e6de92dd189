#include "pdfwriter/pdf_deferred.h"

#include <cstdlib>
#include <unordered_map>

#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_outline.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_stream.h"

// --- Recording ------------------------------------------------------------------------

namespace {

// Stream data up to this size that a recorded stream holds in a memory
// stream of its own moves to a buffer of its exact size.
constexpr u64 kCompactedDataLimit = 64 * 1024;

// A recorded object waits until the document is finished, and a memory
// stream holds whole blocks of at least 4 KB: small data takes no more room
// than it needs from here on. The bytes written stay the same.
void CompactStreamData(CVL_PDFIndirectEx_Data* object) {
  if (!object->value || object->value->kind != kPdfStream) return;
  auto* stream = static_cast<CVL_PDFStreamEx_Data*>(object->value);
  if (stream->source() != kPdfStreamFromStream || !stream->ownsData || !stream->dictionary) return;
  auto* memory = dynamic_cast<CVL_MemoryStream*>(stream->sourceStream);
  const u64 length = stream->dataLength;
  if (!memory || length == 0 || length > kCompactedDataLimit) return;
  u8* copy = static_cast<u8*>(std::malloc(length));
  if (!copy) return;
  if (memory->Read(copy, stream->dataOffset, static_cast<u32>(length)) != length ||
      !SetStreamDataBuffer(&stream, copy, 0, static_cast<u32>(length), true)) {
    std::free(copy);
  }
}

}  // namespace

bool RecordDeferredObject(CVL_PDFDocumentEx_Data* document, CVL_PDFIndirectEx_Data* object,
                          bool encrypt) {
  const u32 number = object->number;
  if (number == 0 || number > CVL_PDFIndirectListEx_Data::kMaxObjectNumber) return false;
  PdfDeferredOutput& deferred = document->deferred;
  if (!deferred.objects.emplace(number, object).second) return true;  // recorded before
  // The object is final now, as it would be when written.
  object->PrepareForWrite();
  CompactStreamData(object);
  deferred.commitOrder.push_back(number);
  if (!encrypt) deferred.inClear.insert(number);
  return true;
}

CVL_PDFIndirectEx_Data* FindDeferredObject(CVL_PDFDocumentEx_Data* document, u32 oldNumber) {
  auto it = document->deferred.objects.find(oldNumber);
  return it == document->deferred.objects.end() ? nullptr
                                                 : static_cast<CVL_PDFIndirectEx_Data*>(it->second);
}

bool IsDeferredObject(CVL_PDFDocumentEx_Data* document, const CVL_PDFIndirectEx_Data* object) {
  if (!document || !object) return false;
  std::lock_guard<std::recursive_mutex> lock(document->offsetMutex);
  return FindDeferredObject(document, object->number) == object;
}

void RecordDeferredOutlineItem(CVL_PDFDocumentEx_Data* document, u32 number) {
  std::lock_guard<std::recursive_mutex> lock(document->offsetMutex);
  document->deferred.outlines.push_back(number);
}

// --- Collection -------------------------------------------------------------------------

namespace {

// kSetAside: belongs to no page, so it goes with the remaining objects.
enum class Section : u8 { kNone, kDocument, kFirstPage, kOtherPages, kShared, kSetAside };

// The five lists with a map of where each number went, so that every number
// is placed once and membership is found at once.
class Sorter {
 public:
  explicit Sorter(CVL_PDFDocumentEx_Data* document)
      : document_(document), out_(document->deferred) {}

  bool IsRecorded(u32 number) const { return out_.objects.count(number) != 0; }
  Section SectionOf(u32 number) const {
    auto it = placed_.find(number);
    return it == placed_.end() ? Section::kNone : it->second;
  }
  // Appends a recorded number not placed before; true when it was placed.
  bool Place(u32 number, Section section) {
    if (!IsRecorded(number) || SectionOf(number) != Section::kNone) return false;
    placed_[number] = section;
    List(section).push_back(number);
    return true;
  }
  // Keeps a recorded number not placed before out of every page's run.
  void SetAside(u32 number) {
    if (IsRecorded(number) && SectionOf(number) == Section::kNone) placed_[number] = Section::kSetAside;
  }
  // Moves a number of the other-pages list to the shared list. Its old entry
  // in the other-pages list is dropped when the lists are finished.
  void MoveToShared(u32 number) {
    placed_[number] = Section::kShared;
    out_.shared.push_back(number);
  }
  // The numbers reachable from a recorded object through the recorded objects.
  std::vector<u32> Reachable(u32 number) const {
    std::vector<u32> numbers;
    if (CVL_PDFObjectEx_Data* object = FindDeferredObject(document_, number)) {
      object->CollectReachable(&out_.objects, &numbers);
    }
    return numbers;
  }
  // The references held by a page's /Resources dictionary (through
  // dictionaries only), in order, duplicates kept.
  static std::vector<u32> ResourceReferences(CVL_PDFPageEx_Data* page) {
    std::vector<u32> numbers;
    CVL_PDFDictionaryEx_Data* resources = nullptr;
    GetSubDictionary(static_cast<CVL_PDFDictionaryEx_Data*>(page->value), &resources, "Resources");
    if (resources) resources->CollectDirectReferences(&numbers);
    return numbers;
  }
  // Drops the entries that moved to the shared list.
  void Finish() {
    std::vector<u32> kept;
    kept.reserve(out_.otherPages.size());
    for (u32 number : out_.otherPages) {
      if (SectionOf(number) == Section::kOtherPages) kept.push_back(number);
    }
    out_.otherPages.swap(kept);
    for (u32 number : out_.commitOrder) {
      const Section section = SectionOf(number);
      if (section == Section::kNone || section == Section::kSetAside) out_.remaining.push_back(number);
    }
  }

 private:
  std::vector<u32>& List(Section section) {
    switch (section) {
      case Section::kDocument: return out_.firstPageDocument;
      case Section::kFirstPage: return out_.firstPage;
      case Section::kOtherPages: return out_.otherPages;
      default: return out_.shared;
    }
  }

  CVL_PDFDocumentEx_Data* document_;
  PdfDeferredOutput& out_;
  std::unordered_map<u32, Section> placed_;
};

bool IsNamed(CVL_PDFObjectEx_Data* object, StringRef name) {
  if (!object || object->kind != kPdfName) return false;
  std::string text;
  GetPdfStringText(object, &text);
  return text == name.view();
}

void PlaceFirstPage(Sorter& sorter, CVL_PDFDocumentEx_Data* document, CVL_PDFPageEx_Data* page,
                    CVL_PDFDictionaryEx_Data* catalog) {
  sorter.Place(page->number, Section::kFirstPage);
  for (CVL_PDFIndirectEx_Data* resource : page->pendingResources) {
    sorter.Place(resource->number, Section::kFirstPage);
  }
  if (page->contents) sorter.Place(page->contents->number, Section::kFirstPage);
  for (CVL_PDFIndirectEx_Data* resource : page->pendingResources) {
    std::vector<u32> numbers;
    resource->CollectReferences(&numbers);
    for (u32 number : numbers) sorter.Place(number, Section::kFirstPage);
  }
  for (u32 r : Sorter::ResourceReferences(page)) {
    if (!sorter.IsRecorded(r)) continue;
    sorter.Place(r, Section::kFirstPage);
    for (u32 t : sorter.Reachable(r)) sorter.Place(t, Section::kFirstPage);
  }
  // Outlines shown with the first page come with it.
  if (IsNamed(FindDictionaryItem(catalog, "PageMode"), "UseOutlines") && document->outlineRoot) {
    sorter.Place(document->outlineRoot->number, Section::kFirstPage);
    for (u32 item : document->deferred.outlines) sorter.Place(item, Section::kFirstPage);
  }
}

void PlaceOtherPage(Sorter& sorter, CVL_PDFDocumentEx_Data* document, CVL_PDFPageEx_Data* page) {
  // The numbers this page placed itself.
  std::unordered_set<u32> own;
  auto placeOwn = [&](u32 number) {
    if (sorter.Place(number, Section::kOtherPages)) own.insert(number);
  };
  placeOwn(page->number);
  for (CVL_PDFIndirectEx_Data* resource : page->pendingResources) placeOwn(resource->number);
  for (CVL_PDFIndirectEx_Data* resource : page->pendingResources) {
    std::vector<u32> numbers;
    resource->CollectReferences(&numbers);
    for (u32 number : numbers) placeOwn(number);
  }
  if (page->contents) placeOwn(page->contents->number);

  std::vector<u32> references;
  std::unordered_set<u32> referenced;
  auto reference = [&](u32 number) {
    if (referenced.insert(number).second) references.push_back(number);
  };
  // A number another page placed is shared from now on; one this page
  // placed stays in its run.
  auto share = [&](u32 number) {
    switch (sorter.SectionOf(number)) {
      case Section::kOtherPages:
        if (!own.count(number)) sorter.MoveToShared(number);
        break;
      case Section::kNone:
        placeOwn(number);
        break;
      default:
        break;  // with the first page, the document or already shared
    }
  };
  for (u32 r : Sorter::ResourceReferences(page)) {
    reference(r);
    if (!sorter.IsRecorded(r)) continue;
    const std::vector<u32> reached = sorter.Reachable(r);
    for (u32 t : reached) reference(t);
    const Section section = sorter.SectionOf(r);
    if (section == Section::kFirstPage || section == Section::kDocument ||
        section == Section::kShared) {
      continue;
    }
    share(r);
    for (u32 t : reached) {
      if (sorter.IsRecorded(t)) share(t);
    }
  }
  document->deferred.pageReferences[static_cast<u32>(page->index)] = std::move(references);
}

}  // namespace

void CollectFirstPageObjects(CVL_PDFDocumentEx_Data* document) {
  PdfDeferredOutput& out = document->deferred;
  out.firstPageDocument.clear();
  out.firstPage.clear();
  out.otherPages.clear();
  out.shared.clear();
  out.remaining.clear();
  out.pageReferences.clear();
  Sorter sorter(document);

  // What a reader needs before any page: the catalog, the target of its
  // open action and the encryption dictionary.
  auto* catalog = document->catalog ? static_cast<CVL_PDFDictionaryEx_Data*>(document->catalog->value)
                                    : nullptr;
  sorter.Place(document->catalogNumber, Section::kDocument);
  CVL_PDFObjectEx_Data* openAction = FindDictionaryItem(catalog, "OpenAction");
  if (openAction && openAction->kind == kPdfReference) {
    sorter.Place(static_cast<CVL_PDFReferenceEx_Data*>(openAction)->number, Section::kDocument);
  }
  if (document->securityState.encryptNumber) {
    sorter.Place(document->securityState.encryptNumber, Section::kDocument);
  }

  std::lock_guard<std::recursive_mutex> lock(document->pageMutex);
  const std::vector<CVL_PDFPageEx_Data*>& pages = document->pages;
  if (!pages.empty() && pages[0] && sorter.IsRecorded(pages[0]->number)) {
    PlaceFirstPage(sorter, document, pages[0], catalog);
  }
  // The optional-content groups are the catalog's as well: one the first
  // page does not show belongs to no page (a reader takes it with the rest
  // of the document, not with the page that names it).
  {
    std::lock_guard<std::mutex> groups(document->optionalContentMutex);
    for (u32 group : document->optionalContentGroups) sorter.SetAside(group);
  }
  for (size_t index = 1; index < pages.size(); ++index) {
    CVL_PDFPageEx_Data* page = pages[index];
    if (page && sorter.IsRecorded(page->number)) PlaceOtherPage(sorter, document, page);
  }
  sorter.Finish();
}

// --- Renumbering ------------------------------------------------------------------------

namespace {

// Rewrites every reference under the slot: the target's new number, or null
// when the target was never recorded. Iterative, so that no nesting depth
// can exhaust the stack.
void RemapReferences(CVL_PDFObjectEx_Data** root, const std::vector<u32>& oldToNew) {
  std::vector<CVL_PDFObjectEx_Data**> pending = {root};
  auto pushDictionary = [&](CVL_PDFDictionaryEx_Data* dictionary) {
    for (auto& entry : dictionary->entries) pending.push_back(&entry.second);
  };
  while (!pending.empty()) {
    CVL_PDFObjectEx_Data** slot = pending.back();
    pending.pop_back();
    CVL_PDFObjectEx_Data* object = *slot;
    if (!object) continue;
    switch (object->kind) {
      case kPdfReference: {
        auto* reference = static_cast<CVL_PDFReferenceEx_Data*>(object);
        const u32 target = reference->number < oldToNew.size() ? oldToNew[reference->number] : 0;
        if (target) {
          reference->number = target;
          reference->renumbered = 1;
        } else {
          ReleasePdfObject(slot);
          *slot = new CVL_PDFNullEx_Data;
        }
        break;
      }
      case kPdfArray:
        for (auto& item : static_cast<CVL_PDFArrayEx_Data*>(object)->items) pending.push_back(&item);
        break;
      case kPdfDictionary:
        pushDictionary(static_cast<CVL_PDFDictionaryEx_Data*>(object));
        break;
      case kPdfStream:
        if (auto* dictionary = static_cast<CVL_PDFStreamEx_Data*>(object)->dictionary) {
          pushDictionary(dictionary);
        }
        break;
      default:
        break;  // no references; an indirect object inside a value is never written
    }
  }
}

}  // namespace

void RenumberDeferredObjects(CVL_PDFDocumentEx_Data* document) {
  PdfDeferredOutput& out = document->deferred;
  std::lock_guard<std::recursive_mutex> numbers(document->mutex);
  std::vector<u32> oldToNew(document->nextNumber, 0);
  out.newToOld.assign(out.objects.size() + 2, 0);
  u32 next = 1;
  auto number = [&](const std::vector<u32>& list) {
    for (u32 old : list) {
      oldToNew[old] = next;
      out.newToOld[next] = old;
      ++next;
    }
  };
  number(out.otherPages);
  number(out.shared);
  number(out.remaining);
  out.linearizationNumber = next++;
  number(out.firstPageDocument);
  number(out.firstPage);

  for (auto& [old, object] : out.objects) {
    auto* indirect = static_cast<CVL_PDFIndirectEx_Data*>(object);
    RemapReferences(&indirect->value, oldToNew);
    indirect->number = oldToNew[old];
  }
  auto renumber = [&](u32* field) {
    if (*field) *field = *field < oldToNew.size() ? oldToNew[*field] : 0;
  };
  renumber(&document->catalogNumber);
  renumber(&document->infoNumber);
  renumber(&document->securityState.encryptNumber);
  {
    std::lock_guard<std::recursive_mutex> pages(document->pageMutex);
    for (u32& page : document->pageNumbers) renumber(&page);
  }
  // Nothing was written in the old numbering: the table starts afresh.
  std::fill(document->offsets.begin(), document->offsets.end(), 0);
  document->nextNumber = next;
  EnsureXrefCapacity(document, next);
}

// --- Teardown ---------------------------------------------------------------------------

void ReleaseDeferredObjects(CVL_PDFDocumentEx_Data* document) {
  PdfDeferredOutput& out = document->deferred;
  document->deferredOutput = 0;  // from here a release destroys

  std::unordered_set<const CVL_PDFObjectEx_Data*> recorded;
  for (const auto& [number, object] : out.objects) recorded.insert(object);
  auto forget = [&](auto*& pointer) {
    if (recorded.count(pointer)) pointer = nullptr;
  };
  forget(document->catalog);
  forget(document->rootPages);
  forget(document->namedDestinations);
  forget(document->outlineRoot);
  {
    std::lock_guard<std::recursive_mutex> lock(document->pageMutex);
    for (CVL_PDFPageEx_Data* page : document->pages) {
      if (page) forget(page->contents);  // goes with the recorded objects
    }
  }
  for (auto& cache : document->resourceCaches) {
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    std::erase_if(cache.entries, [&](const auto& entry) { return recorded.count(entry.second.value); });
  }
  {
    std::lock_guard<std::recursive_mutex> lock(document->fontMutex);
    for (auto& map : document->fonts) {
      std::erase_if(map, [&](const auto& entry) { return recorded.count(entry.second); });
    }
  }

  PdfObjectMap objects;
  objects.swap(out.objects);
  for (auto& [number, object] : objects) {
    auto* indirect = static_cast<CVL_PDFIndirectEx_Data*>(object);
    ReleaseIndirectObjectPtr(&indirect);
  }
  out = PdfDeferredOutput();
  std::lock_guard<std::recursive_mutex> lock(document->mutex);
  document->referrers.clear();
}
