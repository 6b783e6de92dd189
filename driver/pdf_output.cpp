#include "driver/pdf_output.h"

#include <algorithm>
#include <new>

#include "driver/driver_guard.h"
#include "pdfdraw/drawing_api.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_stream.h"
#include "text/text_conv.h"
#include "windows.h"

namespace {

// --- The writer's entry points ------------------------------------------------------
// Everything the output layer asks of the writer and the drawing layer to
// make a document, its pages and their canvases goes through these two.

// The PDF document on output, its header written, its pages drawn by the
// drawing layer's canvas. The driver's documents have no security provider,
// no document information and no deferred output, and count 72 units per inch.
// A job is drawn on GDI's rendering thread alone, so its canvases take no
// lock.
bool CreateWriterDocument(IVL_Stream* output, u32 flags, CVL_PDFDocumentEx_Data** out) {
  return CreatePdfDocument(out, 0, output, nullptr, nullptr, 72.0f, flags & 0xFF,
                           &NewOneThreadPdfPageCanvas);
}

// The canvas handle of a PDF page (empty for null).
CVL_Canvas PageCanvasHandle(CVL_PDFPageEx_Data* page) {
  IVL_PDFPageCanvas* canvas = nullptr;
  if (page) GetPageCanvas(page, &canvas);
  return MakeCanvasHandle(canvas);
}

}  // namespace

// --- Pages ------------------------------------------------------------------------

bool PdfOutputPage::FinishContent() {
  if (!pdfPage) return false;
  IVL_Progress* progress = pdfPage->GetProgress();
  return progress && progress->Step(nullptr) == kProgressFinished;
}

void PdfOutputPage::ReleasePdfPage() {
  if (pdfPage) ReleaseIndirectObject(&pdfPage);
  canvas.ForgetLastFont();
}

// --- The document -----------------------------------------------------------------

PdfOutputDocument::PdfOutputDocument() : fonts_(new (std::nothrow) FontCache) { IcuInit(); }

PdfOutputDocument::~PdfOutputDocument() {
  Release();
  IcuCleanup();
}

bool PdfOutputDocument::Open(const char16_t* path, u32 dpi, u32 flags) {
  if (!path || dpi == 0 || output_ || pdf_) return false;
  CVL_Stream* stream = OpenFileStreamW(WideStringRef(path), 3);
  if (!stream) return false;
  return OpenOnStream(stream, dpi, flags);
}

bool PdfOutputDocument::OpenOnFile(void* file, u32 dpi, u32 flags) {
  if (!file || file == INVALID_HANDLE_VALUE) return false;
  CVL_Stream* stream = new (std::nothrow) CVL_Stream(file, kStreamModeCreate | 1);
  if (!stream) {
    CloseHandle(file);
    return false;
  }
  return OpenOnStream(stream, dpi, flags);
}

bool PdfOutputDocument::OpenOnStream(IVL_Stream* output, u32 dpi, u32 flags) {
  if (!output) return false;
  if (dpi == 0 || output_ || pdf_) {
    output->Release();
    return false;
  }
  if (!CreateWriterDocument(output, flags, &pdf_)) {
    // No empty or half-made file is taken for a document.
    if (pdf_) ClosePdfDocument(&pdf_);
    output->Release();
    return false;
  }
  output_ = output;
  dpi_ = dpi;
  return true;
}

i32 PdfOutputDocument::AddPage(f32 width, f32 height) {
  if (!pdf_) return -1;
  // Everything that can fail to allocate is made before the PDF page, so
  // the list index stays the page index of the PDF document.
  auto page = std::make_unique<PdfOutputPage>();
  if (pages_.size() == pages_.capacity()) pages_.reserve(std::max<size_t>(4, pages_.size() * 2));
  const i32 index = AddPdfPage(pdf_, width, height);
  if (index < 0) return -1;
  GetPdfPage(pdf_, &page->pdfPage, index);
  page->document = this;
  page->index = index;
  page->canvas.page = page.get();
  if (IsTopDown() && dpi_ != 72) {
    CVL_Paint paint;
    PageCanvasHandle(page->pdfPage).GetPaint(&paint);
    const f32 scale = 72.0f / static_cast<f32>(dpi_);
    CVL_Matrix matrix;
    matrix.a = scale;
    matrix.d = scale;
    paint.ConcatMatrix(&matrix);
  }
  pages_.push_back(std::move(page));
  pageCount_ = static_cast<u32>(index) + 1;
  return index;
}

PdfOutputPage* PdfOutputDocument::GetPage(i32 index) {
  if (!pdf_ || index < 0) return nullptr;
  const auto found = std::find_if(pages_.begin(), pages_.end(), [&](const auto& page) { return page->index == index; });
  return found == pages_.end() ? nullptr : found->get();
}

void PdfOutputDocument::RetireEndedPage(PdfOutputPage* page) {
  if (!page || page->document != this || page == lastEnded_) return;
  if (lastEnded_) {
    std::erase_if(pages_, [&](const auto& kept) { return kept.get() == lastEnded_; });
  }
  lastEnded_ = page;
}

void PdfOutputDocument::AddUnembeddedFont(WideStringRef name) {
  const std::u16string_view view = name.view();
  if (std::find(unembedded_.begin(), unembedded_.end(), view) != unembedded_.end()) return;
  unembedded_.emplace_back(view);
}

bool PdfOutputDocument::IsTopDown() const { return pdf_ && GetDocumentFlags(pdf_) != 0; }

bool PdfOutputDocument::RunProgress() {
  if (!pdf_) return false;
  IVL_Progress* progress = GetDocumentProgress(pdf_);
  tailWritten_ = progress && progress->Step(nullptr) == kProgressFinished;
  return tailWritten_;
}

bool PdfOutputDocument::Close() {
  if (!pdf_) return false;
  const bool closed = ClosePdfDocument(&pdf_);
  ReleaseStream(output_);
  output_ = nullptr;
  return closed && tailWritten_;
}

void PdfOutputDocument::Release() {
  if (pdf_) ClosePdfDocument(&pdf_);
  if (fonts_) fonts_->Clear();
  ReleaseStream(output_);
  output_ = nullptr;
  pages_.clear();
  lastEnded_ = nullptr;
  unembedded_.clear();
}

// --- The free functions -----------------------------------------------------------

PdfOutputDocument* CreateOutputDocument(const char16_t* path, u32 dpi, u32 flags) {
  return CallGuarded<PdfOutputDocument*>(nullptr, [&]() -> PdfOutputDocument* {
    if (!path) return nullptr;
    std::unique_ptr<PdfOutputDocument> document(new (std::nothrow) PdfOutputDocument);
    if (!document || !document->Open(path, dpi, flags)) return nullptr;
    return document.release();
  });
}

PdfOutputDocument* CreateOutputDocumentOnFile(void* file, u32 dpi, u32 flags) {
  if (!file || file == INVALID_HANDLE_VALUE) return nullptr;
  PdfOutputDocument* document = new (std::nothrow) PdfOutputDocument;
  if (!document) {
    CloseHandle(file);
    return nullptr;
  }
  const bool opened = CallGuarded(false, [&] { return document->OpenOnFile(file, dpi, flags); });
  if (!opened) {
    delete document;
    return nullptr;
  }
  return document;
}

bool CloseOutputDocument(PdfOutputDocument* document) {
  if (!document) return false;
  return CallGuarded(false, [&] {
    std::unique_ptr<PdfOutputDocument> owned(document);
    owned->RunProgress();
    return owned->Close();
  });
}

void DiscardOutputDocument(PdfOutputDocument* document) {
  CallGuardedVoid([&] { delete document; });
}

void SetOutputResolution(PdfOutputDocument* document, u32 dpi) {
  if (document) document->SetResolution(dpi);
}

i32 AddOutputPage(PdfOutputDocument* document, f32 width, f32 height) {
  if (!document) return -1;
  return CallGuarded(-1, [&] { return document->AddPage(width, height); });
}

PdfOutputPage* GetOutputPage(PdfOutputDocument* document, i32 index) {
  return document ? document->GetPage(index) : nullptr;
}

u32 GetOutputPageCount(PdfOutputDocument* document) { return document ? document->GetPageCount() : 0; }

void GetUnembeddedFonts(PdfOutputDocument* document, std::vector<std::u16string>* out) {
  if (!document || !out) return;
  const std::vector<std::u16string>* list = document->GetUnembeddedFontList();
  if (out == list) return;
  CallGuardedVoid([&] { *out = *list; });
}

bool EndOutputPage(PdfOutputPage* page) {
  if (!page || !page->pdfPage) return false;
  return CallGuarded(false, [&] {
    const bool written = page->FinishContent();
    page->ReleasePdfPage();
    page->document->RetireEndedPage(page);
    return written;
  });
}

PdfOutputCanvas* GetOutputCanvas(PdfOutputPage* page) { return page ? &page->canvas : nullptr; }

bool GetOutputPageCanvas(PdfOutputCanvas* canvas, CVL_Canvas* out) {
  if (!out) return false;
  *out = CVL_Canvas();
  if (!canvas || !canvas->page || !canvas->page->pdfPage) return false;
  *out = PageCanvasHandle(canvas->page->pdfPage);
  return IsHandleValid(*out);
}
