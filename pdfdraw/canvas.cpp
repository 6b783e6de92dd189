#include "pdfdraw/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "pdfwriter/flate.h"
#include "pdfwriter/pdf_stream.h"
#include "pdfwriter/pdf_utils.h"
#include "pdfwriter/pdf_tokens.h"

namespace {

using Lock = std::lock_guard<canvas_detail::CanvasMutex>;

void MatrixValues(const CVL_Matrix& m, float out[6]) {
  out[0] = m.a, out[1] = m.b, out[2] = m.c, out[3] = m.d, out[4] = m.e, out[5] = m.f;
}

}  // namespace

// --- Life -----------------------------------------------------------------------------

CVL_PDFCanvasDelegate::CVL_PDFCanvasDelegate(bool oneThread) : lock_(oneThread) {}

CVL_PDFCanvasDelegate::~CVL_PDFCanvasDelegate() {
  ReleaseStream(content_);
  content_ = nullptr;
}

CVL_PDFCanvasDelegate* GetPdfCanvasDelegate(IVL_PDFPageCanvas* canvas) {
  return dynamic_cast<CVL_PDFCanvasDelegate*>(canvas);
}

IVL_PDFPageCanvas* NewPdfPageCanvas() { return new CVL_PDFCanvasDelegate; }

IVL_PDFPageCanvas* NewOneThreadPdfPageCanvas() { return new CVL_PDFCanvasDelegate(true); }

// --- The page frame ---------------------------------------------------------------------

i32 CVL_PDFCanvasDelegate::BeginPage(CVL_PDFDocumentEx_Data* document, float width, float height,
                                     CVL_PDFDictionaryEx_Data* pageDictionary, float dpi, u32 flipY,
                                     u32 pageObjectNumber) {
  if (!document) return -1;
  CVL_MemoryStream* content = CreateMemoryStream(false);
  if (!content) return -2;
  ReleaseStream(content_);
  content_ = content;
  document_ = document;
  pageDictionary_ = pageDictionary;
  dpi_ = dpi;
  flipY_ = flipY;
  pageObjectNumber_ = pageObjectNumber;
  const float scale = 72.0f / dpi;
  pageWidth_ = width * scale;
  pageHeight_ = height * scale;

  pageMatrix_ = CVL_Matrix();
  if (flipY) {
    pageMatrix_.d = -1;
    pageMatrix_.f = pageHeight_;
  }
  pageMatrix_.a *= scale;
  pageMatrix_.d *= scale;

  PdfTextStream text;
  text.Append("q\r");
  if (!IsIdentityMatrix(pageMatrix_)) {
    float m[6];
    MatrixValues(pageMatrix_, m);
    WritePdfMatrix(text, m, false);
  }
  if (content_->Write(reinterpret_cast<const u8*>(text.text().data()), 0,
                      static_cast<u32>(text.size())) != text.size()) {
    contentWriteFailed_ = true;
  }
  states_.clear();
  states_.emplace_back();
  graphicsStateKeyInForce_ = kInitialGraphicsStateKey;
  ended_ = false;
  return 0;
}

i32 CVL_PDFCanvasDelegate::EndPage(CVL_PDFStreamEx_Data* contents) {
  Lock lock(lock_);
  if (!content_) return 0;
  if (ended_) return endResult_;
  // Marked content opened in the text object closes inside it, other
  // marked content after it: the two never interleave.
  CloseTextObject();
  CloseMarkedContent();
  Restore(0);
  AppendContent("Q\r");
  ended_ = true;

  endResult_ = contentWriteFailed_ ? -1 : 0;
  if (!contents) return endResult_;
  CVL_MemoryStream* compressed = CreateMemoryStream(false);
  bool done = false;
  bool packed = false;
  if (compressed) {
    PdfDocumentDeflater deflater(document_, compressed, kFlateContentSettings);
    packed = FlateCompressStreamWith(deflater.get(), content_);
  }
  if (packed && compressed->GetSize() > 0) {
    done = SetDictionaryName(&contents->dictionary, "Filter", "FlateDecode") &&
           SetStreamDataRange(&contents, compressed, 0, compressed->GetSize(), true);
  }
  if (!done) {
    // The contents stream takes the compressed bytes only on success.
    ReleaseStream(compressed);
    ResetPdfStream(&contents);
    RemoveDictionaryItem(contents->dictionary, "Filter");
    SetDictionaryInteger(&contents->dictionary, "Length", 0);
    endResult_ = compressed ? -1 : -2;
  }
  return endResult_;
}

void CVL_PDFCanvasDelegate::GetPageBaseMatrix(float out[6]) { MatrixValues(pageMatrix_, out); }

// --- Content ------------------------------------------------------------------------------

bool CVL_PDFCanvasDelegate::AppendContent(StringRef text) {
  Lock lock(lock_);
  if (!AcceptsDrawing()) return false;
  if (text.length == 0) return true;
  if (content_->Write(text.bytes(), content_->GetSize(), text.length) != text.length) {
    contentWriteFailed_ = true;
    return false;
  }
  return true;
}

void CVL_PDFCanvasDelegate::WriteRealOperator(f32 value, StringRef op) {
  PdfTextStream text;
  WritePdfReal(text, value, 0);
  text.Append(op.view());
  AppendContent(text.text());
}

void CVL_PDFCanvasDelegate::WriteIntOperator(i32 value, StringRef op) {
  PdfTextStream text;
  WritePdfInteger(text, value, 0);
  text.Append(op.view());
  AppendContent(text.text());
}

void CVL_PDFCanvasDelegate::AddPageResource(StringRef category, StringRef name, u32 objectNumber) {
  Lock lock(lock_);
  if (!AcceptsDrawing()) return;
  AddResourceReference(PageResources(), category, name, objectNumber, document_, pageObjectNumber_);
}

CVL_PDFDictionaryEx_Data* CVL_PDFCanvasDelegate::PageResources() {
  if (!pageDictionary_) return nullptr;
  CVL_PDFDictionaryEx_Data* resources = nullptr;
  GetSubDictionary(pageDictionary_, &resources, "Resources");
  if (resources) return resources;
  NewPdfDictionary(&resources);
  if (!SetDictionaryItem(&pageDictionary_, "Resources", resources)) {
    ReleasePdfObjectHandle(&resources);
    return nullptr;
  }
  return resources;
}

u32 CVL_PDFCanvasDelegate::ReserveDecorationNumber(CVL_PDFDocumentEx_Data* document,
                                                   CVL_PDFObjectEx_Data* value, u32 encrypt) {
  return CommitNewObject(document, value, encrypt != 0);
}

// --- Queries ----------------------------------------------------------------------------------

bool CVL_PDFCanvasDelegate::IsPageEnded() {
  Lock lock(lock_);
  return ended_;
}

u32 CVL_PDFCanvasDelegate::GetLateDrawingCount() {
  Lock lock(lock_);
  return lateDrawing_;
}

std::string CVL_PDFCanvasDelegate::GetContentText() {
  Lock lock(lock_);
  std::string bytes;
  if (!content_) return bytes;
  bytes.resize(static_cast<size_t>(content_->GetSize()));
  if (!bytes.empty()) {
    const u32 got = content_->Read(reinterpret_cast<u8*>(bytes.data()), 0,
                                   static_cast<u32>(bytes.size()));
    bytes.resize(got);
  }
  return bytes;
}

u32 CVL_PDFCanvasDelegate::GetDepth() {
  Lock lock(lock_);
  return static_cast<u32>(states_.size());
}

u32 CVL_PDFCanvasDelegate::GetGraphicsStateKeyInForce() {
  Lock lock(lock_);
  return graphicsStateKeyInForce_;
}

// --- Save levels --------------------------------------------------------------------------------

i32 CVL_PDFCanvasDelegate::Save() {
  Lock lock(lock_);
  if (!AcceptsDrawing() || states_.empty()) return kCanvasNotDrawable;
  const i32 depth = static_cast<i32>(states_.size());
  CanvasStateRecord copy = states_.back();
  states_.push_back(std::move(copy));
  AppendOutsideText("q\r");
  return depth;
}

void CVL_PDFCanvasDelegate::GetPaint(IVL_PaintDelegate** out) {
  if (out) *out = static_cast<IVL_PaintDelegate*>(this);
}

i32 CVL_PDFCanvasDelegate::Restore(i32 depth) {
  if (depth < 0) return -1;
  Lock lock(lock_);
  if (!AcceptsDrawing()) return kCanvasNotDrawable;
  const size_t n = depth == 0 ? 1 : static_cast<size_t>(depth);
  if (n >= states_.size()) return -2;
  std::string text;
  while (states_.size() > n) {
    states_.pop_back();
    text += "Q\r";
  }
  AppendOutsideText(text);
  graphicsStateKeyInForce_ = states_.back().graphicsStateKey;
  return static_cast<i32>(n);
}

// --- Text objects and marked content ----------------------------------------------------------------

void CVL_PDFCanvasDelegate::BeginText() {
  Lock lock(lock_);
  if (inTextObject_) return;
  if (!AppendContent("BT\r")) return;
  inTextObject_ = 1;
  lineMatrixKnown_ = 1;
  const double identity[6] = {1, 0, 0, 1, 0, 0};
  std::copy(std::begin(identity), std::end(identity), std::begin(lineMatrix_));
}

void CVL_PDFCanvasDelegate::EndText() {
  Lock lock(lock_);
  CloseTextObject();
}

void CVL_PDFCanvasDelegate::CloseTextObject() {
  if (!inTextObject_) return;
  // Marked content opened in the text object closes inside it: the two
  // never interleave.
  if (markedContentInText_) CloseMarkedContent();
  PdfTextStream text;
  // The synthetic bold pen is put away, so that the line state in force is
  // the record's again for what follows the text.
  const CanvasStateRecord* top = Top();
  if (syntheticBoldOn_ && top) SetSyntheticBold(text, *top, 0, 0);
  text.Append("ET\r");
  if (AppendContent(text.text())) inTextObject_ = 0, syntheticBoldOn_ = 0, lineMatrixKnown_ = 0;
}

bool CVL_PDFCanvasDelegate::AppendOutsideText(StringRef text) {
  CloseTextObject();
  return AppendContent(text);
}

void CVL_PDFCanvasDelegate::BeginHeaderArtifact(u32 artifactKind, WideStringRef text) {
  Lock lock(lock_);
  if (markedContentOpen_ || !AcceptsDrawing()) return;
  markedContentOpen_ = 1;
  if (!IsArtifactKind(static_cast<i32>(artifactKind))) return;
  PdfTextStream bracket;
  WriteHeaderArtifactBegin(bracket, text.view());
  if (AppendContent(bracket.text())) {
    markedContentBdc_ = 1;
    markedContentInText_ = inTextObject_;
  }
}

void CVL_PDFCanvasDelegate::EndMarkedContent(i32) {
  Lock lock(lock_);
  // The open call decided: a bracket it wrote is closed, whatever the kind.
  CloseMarkedContent();
}

void CVL_PDFCanvasDelegate::CloseMarkedContent() {
  if (!markedContentOpen_) return;
  markedContentOpen_ = 0;
  if (markedContentBdc_ && AppendContent("EMC\r")) markedContentBdc_ = 0;
}

// --- Helpers shared with the decorations ----------------------------------------------------------

CVL_PDFDictionaryEx_Data* ResourceCategory(CVL_PDFDictionaryEx_Data* resources, StringRef category) {
  if (!resources || category.length == 0) return nullptr;
  CVL_PDFDictionaryEx_Data* sub = nullptr;
  GetSubDictionary(resources, &sub, category);
  if (sub) return sub;
  NewPdfDictionary(&sub);
  if (!SetDictionaryItem(&resources, category, sub)) {
    ReleasePdfObjectHandle(&sub);
    return nullptr;
  }
  return sub;
}

void AddResourceReference(CVL_PDFDictionaryEx_Data* resources, StringRef category, StringRef name,
                          u32 objectNumber, CVL_PDFDocumentEx_Data* document, u32 referrer) {
  if (name.length == 0) return;
  CVL_PDFDictionaryEx_Data* sub = ResourceCategory(resources, category);
  if (!sub || HasDictionaryKey(sub, name)) return;
  SetDictionaryReference(&sub, name, objectNumber, document, referrer);
}

std::string FirstFreeDecorationName(const CVL_PDFDictionaryEx_Data* resources, StringRef category) {
  if (category.length == 0) return std::string();
  CVL_PDFDictionaryEx_Data* sub = nullptr;
  GetSubDictionary(resources, &sub, category);
  const std::string prefix = std::string("VLP") + category.data[0];
  std::string name;
  for (u32 counter = 1;; ++counter) {
    name = prefix + std::to_string(counter);
    if (!HasDictionaryKey(sub, name)) return name;
  }
}

std::string MakeDecorationName(CVL_PDFDocumentEx_Data* document,
                               CVL_PDFDictionaryEx_Data* resourceDictionary,
                               CVL_PDFObjectEx_Data* object, StringRef category,
                               u32 referrer, u32* objectNumber) {
  CVL_PDFDictionaryEx_Data* sub =
      document && object ? ResourceCategory(resourceDictionary, category) : nullptr;
  if (!sub) {
    ReleasePdfObject(&object);
    return std::string();
  }
  const u32 number = CVL_PDFCanvasDelegate::ReserveDecorationNumber(document, object, 1);
  if (!number) return std::string();
  const std::string name = FirstFreeDecorationName(resourceDictionary, category);
  SetDictionaryReference(&sub, name, number, document, referrer);
  if (objectNumber) *objectNumber = number;
  return name;
}

void FormatPdfDateNow(std::string* out) {
  PdfDateTime now{};
  GetLocalTimeWithZone(&now);
  char text[kPdfDateLength];
  FormatPdfDate(now, text);
  out->assign(text, kPdfDateLength);
}

// --- The handle of a page's canvas ------------------------------------------------

CVL_Canvas MakeCanvasHandle(IVL_PDFPageCanvas* canvas) {
  CVL_Canvas handle;
  if (CVL_PDFCanvasDelegate* delegate = GetPdfCanvasDelegate(canvas))
    handle.delegate = static_cast<IVL_CanvasDelegate*>(delegate);
  return handle;
}
