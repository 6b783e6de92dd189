#include "pdfwriter/pdf_page.h"

#include <cmath>

#include "pdfwriter/pdf_document.h"

// --- The page object -----------------------------------------------------------

CVL_PDFPageEx_Data::~CVL_PDFPageEx_Data() {
  // Normally gone through ReleaseContent; a page destroyed directly still
  // frees what it owns.
  ReleaseIndirectObject(&contents);
  if (canvas) canvas->Release();
}

CVL_PDFDocumentEx_Data* CVL_PDFPageEx_Data::Document() const {
  return static_cast<CVL_PDFDocumentEx_Data*>(document);
}

bool CVL_PDFPageEx_Data::EndContent() {
  if (contentEnded) return !contentFailed;
  contentEnded = true;
  if (!canvas || !contents || !contents->value || contents->value->kind != kPdfStream) return true;
  if (canvas->EndPage(static_cast<CVL_PDFStreamEx_Data*>(contents->value)) < 0) contentFailed = true;
  return !contentFailed;
}

void CVL_PDFPageEx_Data::ReleaseContent() {
  CVL_PDFDocumentEx_Data* doc = Document();
  if (!doc) return;
  if (value && !doc->closing && !IsDeferring(doc)) progress.Step(nullptr);  // nothing once ended
  ReleaseIndirectObject(&contents);
  if (canvas) {
    canvas->Release();
    canvas = nullptr;
  }
}

void CVL_PDFPageEx_Data::Detach() {
  CVL_PDFDocumentEx_Data* doc = Document();
  if (!doc || index < 0) return;
  std::lock_guard<std::recursive_mutex> lock(doc->pageMutex);
  if (static_cast<size_t>(index) < doc->pages.size() && doc->pages[index] == this) {
    doc->pages[index] = nullptr;
  }
}

void CVL_PDFPageEx_Data::ReleaseWhileDeferred() {
  if (canvas && contentEnded) {
    canvas->Release();
    canvas = nullptr;
  }
}

IVL_Progress* CVL_PDFPageEx_Data::GetProgress() { return value ? &progress : nullptr; }

// --- Writing a page -------------------------------------------------------------------

u32 CVL_PDFPageEx_Progress::Step(IVL_ProgressCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_ != kProgressInProgress) return state_;
  CVL_PDFPageEx_Data* page = owner_;
  CVL_PDFDocumentEx_Data* doc = page->Document();

  if (percent_ < 20) {
    // The canvas finishes the content stream first: a page whose content
    // could not be made is not written, and the document fails with it.
    if (!page->EndContent()) {
      FailDocument(doc);
      state_ = kProgressFailed;
      return state_;
    }
    if (!CommitObject(doc, page, true)) {
      state_ = kProgressFailed;
      return state_;
    }
    percent_ = 20;
    if (callback && callback->ShouldPause()) return state_;
  }
  if (percent_ < 60) {
    if (!CommitObject(doc, page->contents, true)) {
      state_ = kProgressFailed;
      return state_;
    }
    percent_ = 60;
    if (callback && callback->ShouldPause()) return state_;
  }
  bool ok = true;
  for (CVL_PDFIndirectEx_Data* resource : page->pendingResources) {
    ok = CommitObject(doc, resource, true) && ok;
    if (!IsDeferring(doc)) ReleaseIndirectObject(&resource);
  }
  if (!IsDeferring(doc)) page->pendingResources.clear();
  percent_ = 100;
  state_ = ok ? kProgressFinished : kProgressFailed;
  return state_;
}

// --- Adding pages -----------------------------------------------------------------------

void InitIndirectObject(CVL_PDFIndirectEx_Data* object, CVL_PDFDocumentEx_Data* document,
                        CVL_PDFObjectEx_Data* value, u32 objectNumber) {
  object->number = objectNumber;
  object->value = value;
  object->document = document;
}

u32 GetPageObjectNumber(CVL_PDFDocumentEx_Data* document, i32 index) {
  if (!document || index < 0 || static_cast<u32>(index) >= CVL_PDFIndirectListEx_Data::kMaxObjectNumber) {
    return 0;
  }
  std::lock_guard<std::recursive_mutex> lock(document->pageMutex);
  if (static_cast<size_t>(index) >= document->pageNumbers.size()) {
    document->pageNumbers.resize(static_cast<size_t>(index) + 1, 0);
  }
  u32& number = document->pageNumbers[index];
  if (number == 0) number = ReserveObjectNumbers(document, 1);
  return number;
}

bool BeginPageContent(CVL_PDFPageEx_Data* page, CVL_PDFDocumentEx_Data* document, float width,
                      float height, i32 index, u32 objectNumber) {
  CVL_PDFDictionaryEx_Data* dict = nullptr;
  NewPdfDictionary(&dict);
  CVL_PDFStreamEx_Data* stream = nullptr;
  NewPdfStream(&stream);
  u32 contentsNumber = ReserveObjectNumbers(document, 1);
  if (!contentsNumber) {
    ReleasePdfObjectHandle(&dict);
    ReleasePdfObjectHandle(&stream);
    return false;
  }
  NewIndirectObject(&page->contents, contentsNumber, stream, document);
  InitIndirectObject(page, document, dict, objectNumber);

  if (PdfPageCanvasFactory factory = document->canvasFactory) {
    page->canvas = factory();
    if (page->canvas && page->canvas->BeginPage(document, width, height, dict, document->dotsPerInch,
                                                GetDocumentFlags(document), objectNumber) < 0) {
      page->canvas->Release();
      page->canvas = nullptr;
    }
  }
  page->width = width;
  page->index = index;
  page->height = height;
  return true;
}

CVL_PDFPageEx_Data* CreatePdfPage(CVL_PDFDocumentEx_Data* document, float width, float height,
                                  u32 parentNumber) {
  auto* page = new CVL_PDFPageEx_Data;
  std::lock_guard<std::recursive_mutex> lock(document->pageMutex);
  const i32 index = static_cast<i32>(document->pages.size());
  const u32 number = GetPageObjectNumber(document, index);
  if (!number || !BeginPageContent(page, document, width, height, index, number)) {
    page->index = -1;
    DestroyPdfObject(page);
    return nullptr;
  }
  document->pages.push_back(page);
  auto* dict = static_cast<CVL_PDFDictionaryEx_Data*>(page->value);
  SetDictionaryName(&dict, "Type", "Page");
  SetDictionaryReference(&dict, "Parent", parentNumber, document, number);
  SetDictionaryReference(&dict, "Contents", page->contents->number, document, number);
  return page;
}

i32 AppendPage(CVL_PDFDocumentEx_Data* document, float width, float height) {
  std::lock_guard<std::recursive_mutex> lock(document->pageMutex);
  CVL_PDFPageEx_Data* page = CreatePdfPage(document, width, height, document->rootPages->number);
  if (!page) return -1;
  const float scale = 72.0f / document->dotsPerInch;
  const float box[4] = {0, 0, width * scale, height * scale};
  auto* dict = static_cast<CVL_PDFDictionaryEx_Data*>(page->value);
  SetDictionaryRect(&dict, "MediaBox", box);
  // The page tree's /Kids come from the page numbers when it is written.
  if (IsDeferring(document)) document->pageSizes.push_back({page->index, 1, width, height});
  return page->index;
}

i32 AddPdfPage(CVL_PDFDocumentEx_Data* document, float width, float height) {
  if (!document || !document->rootPages) return -1;
  if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0)) return -1;
  return AppendPage(document, width, height);
}

// --- Accessors ----------------------------------------------------------------------------

void GetPdfPage(CVL_PDFDocumentEx_Data* document, CVL_PDFPageEx_Data** out, i32 index) {
  *out = nullptr;
  if (!document || index < 0) return;
  std::lock_guard<std::recursive_mutex> lock(document->pageMutex);
  if (static_cast<size_t>(index) < document->pages.size()) *out = document->pages[index];
}

void GetPageCanvas(CVL_PDFPageEx_Data* page, IVL_PDFPageCanvas** out) {
  *out = page ? page->canvas : nullptr;
}

float GetPageHeight(const CVL_PDFPageEx_Data* page) { return page ? page->height : 0; }

void GetPageBaseMatrix(CVL_PDFPageEx_Data* page, float out[6]) {
  if (page && page->canvas) {
    page->canvas->GetPageBaseMatrix(out);
    return;
  }
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::copy(identity, identity + 6, out);
}
