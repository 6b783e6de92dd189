// The driver's output layer: the thin boundary between the job's drawing
// state and the PDF writer. One PdfOutputDocument per print job owns the
// output file's stream, the PDF document, its font cache (font_cache.h), its
// pages and the names of the fonts that could not be embedded; one
// PdfOutputPage and one
// PdfOutputCanvas per page. The DDI code calls the free functions below,
// which take plain pointers, accept null and answer a failure value (-1,
// 0, null or false); none of them throws.
//
// Life: CreateOutputDocument -> AddOutputPage / GetOutputPage /
// GetOutputCanvas, drawing -> EndOutputPage ... -> CloseOutputDocument
// (the document tail: page tree, catalog, cross-reference table). A
// document brackets ICU for as long as it exists (IcuInit at creation,
// IcuCleanup when it is freed, whichever way that happens).
//
// Resolution: pages are given in points; the records are in device pixels
// at the resolution the document was created with, which is the device's
// own (the device applies ClampDeviceResolution once, when it is enabled,
// and GDI and the document then agree on it).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/vl_types.h"
#include "driver/drawing_records.h"
#include "driver/font_cache.h"

class CVL_PDFDocumentEx_Data;
class CVL_PDFPageEx_Data;
class IVL_Stream;
struct CVL_Canvas;

class PdfOutputDocument;
struct PdfOutputPage;

// The lowest resolution a device works at: GDI's surface and the document
// both use the clamped value.
constexpr u32 kMinDeviceDpi = 72;
inline u32 ClampDeviceResolution(u32 dpi) { return dpi < kMinDeviceDpi ? kMinDeviceDpi : dpi; }

// The drawing target the job state keeps for the current page. The last-font
// fields let the next text run in the same font skip the font cache; they
// start empty and only the font resolution changes them.
struct PdfOutputCanvas {
  PdfOutputPage* page = nullptr;
  std::u16string lastFamily;
  std::u16string lastStyle;
  std::u16string lastFace;
  std::u16string lastUnique;
  u32 lastFontSize = 0;  // byte size of the last run's font program
  CVL_FontFile* lastFontFile = nullptr;  // the font cache's file, not owned
  i32 lastFaceIndex = 0;

  // Empties the last-font fields and frees their memory (assigning empty
  // strings would keep the old buffers for the rest of the document).
  void ForgetLastFont() {
    PdfOutputCanvas empty;
    empty.page = page;
    std::swap(*this, empty);
  }
};

// One page. It lives until its document is closed; ending it releases the
// PDF page (pdfPage is null from then on, and nothing more is drawn) and
// its canvas's last font.
struct PdfOutputPage {
  PdfOutputDocument* document = nullptr;
  CVL_PDFPageEx_Data* pdfPage = nullptr;
  PdfOutputCanvas canvas;
  i32 index = -1;  // in the document

  // Writes the page dictionary, its contents and its pending resources;
  // true when all of it reached the file.
  bool FinishContent();
  void ReleasePdfPage();
};

class PdfOutputDocument {
 public:
  PdfOutputDocument();
  ~PdfOutputDocument();
  PdfOutputDocument(const PdfOutputDocument&) = delete;
  PdfOutputDocument& operator=(const PdfOutputDocument&) = delete;

  // Opens (creates or truncates) the file and creates the PDF document on it
  // with its header. False when the file cannot be opened, dpi is 0, or the
  // PDF document cannot be created (nothing is then open).
  bool Open(const char16_t* path, u32 dpi, u32 flags);
  // The same on a stream, which the document owns from here on every path.
  bool OpenOnStream(IVL_Stream* output, u32 dpi, u32 flags);
  // The same on an open file (read and write access), which the document
  // owns from here on every path.
  bool OpenOnFile(void* file, u32 dpi, u32 flags);

  // A page of the given size in points; its index, or -1.
  i32 AddPage(f32 width, f32 height);
  // The page of that index; null when there is none, or when it ended
  // before the last page that ended.
  PdfOutputPage* GetPage(i32 index);
  // The page has ended: it is kept until the next page ends (whoever drew
  // on it may still hold it), and then freed, so that a long document holds
  // nothing of the pages it wrote.
  void RetireEndedPage(PdfOutputPage* page);
  u32 GetPageCount() const { return pageCount_; }
  const std::vector<std::u16string>* GetUnembeddedFontList() const { return &unembedded_; }
  // Lists a face name that cannot be embedded, once.
  void AddUnembeddedFont(WideStringRef name);
  // The PDF document gives its pages top-down coordinates.
  bool IsTopDown() const;
  u32 GetResolution() const { return dpi_; }
  // The device changed its resolution: records from now on are in dpi.
  void SetResolution(u32 dpi) {
    if (dpi) dpi_ = dpi;
  }
  CVL_PDFDocumentEx_Data* GetPdfDocument() const { return pdf_; }
  // Null only when it could not be allocated.
  FontCache* GetFontCache() const { return fonts_.get(); }

  // Writes the document tail; true when it was written whole.
  bool RunProgress();
  // Closes the PDF document and the file; true when the file is complete
  // (every write reached it). Nothing happens the second time.
  bool Close();
  // Frees everything that is left.
  void Release();

 private:
  IVL_Stream* output_ = nullptr;
  CVL_PDFDocumentEx_Data* pdf_ = nullptr;
  // The faces of the document's fonts: released only after the PDF document,
  // whose font stage writes them.
  std::unique_ptr<FontCache> fonts_;
  // The pages not ended yet, and the last one that ended.
  std::vector<std::unique_ptr<PdfOutputPage>> pages_;
  PdfOutputPage* lastEnded_ = nullptr;
  u32 pageCount_ = 0;  // pages ever added
  u32 dpi_ = 0;
  std::vector<std::u16string> unembedded_;
  bool tailWritten_ = false;
};

// A new document on the file at path (created or truncated), or null when
// the file cannot be opened or the PDF document cannot be made on it. The
// driver passes flags 0: bottom-up pages, scaled by the emitters.
PdfOutputDocument* CreateOutputDocument(const char16_t* path, u32 dpi, u32 flags);
// The same on an open file (a platform file handle with read and write
// access), which the document owns from here on: the handle is closed on
// every path, also when the answer is null.
PdfOutputDocument* CreateOutputDocumentOnFile(void* file, u32 dpi, u32 flags);
// Writes the document tail, closes the file and frees the document; true
// when the file is complete. Null gives false.
bool CloseOutputDocument(PdfOutputDocument* document);
// Closes the file without the document tail (what was written stays as it
// is: not a complete file) and frees the document.
void DiscardOutputDocument(PdfOutputDocument* document);
// A nonzero dpi becomes the document's resolution (a device reset).
void SetOutputResolution(PdfOutputDocument* document, u32 dpi);

i32 AddOutputPage(PdfOutputDocument* document, f32 width, f32 height);
// Null for a negative index or one at or past the page count.
PdfOutputPage* GetOutputPage(PdfOutputDocument* document, i32 index);
u32 GetOutputPageCount(PdfOutputDocument* document);
// out becomes a copy of the unembedded font names.
void GetUnembeddedFonts(PdfOutputDocument* document, std::vector<std::u16string>* out);
// Writes the page and releases its PDF page; true when the page reached the
// file whole. A page that has already ended gives false and changes nothing.
bool EndOutputPage(PdfOutputPage* page);
PdfOutputCanvas* GetOutputCanvas(PdfOutputPage* page);
// The canvas handle of the canvas's page; false (and an empty handle) once
// the page has ended.
bool GetOutputPageCanvas(PdfOutputCanvas* canvas, CVL_Canvas* out);

// The drawing functions convert their record and emit it onto the page.
// True when something was drawn.
bool DrawOutputImage(PdfOutputCanvas* canvas, PendingImage* image);
bool DrawOutputMaskedImage(PdfOutputCanvas* canvas, PendingImage* image, PendingImage* mask);
bool DrawOutputPath(PdfOutputCanvas* canvas, PathRecord* path);
bool DrawOutputText(PdfOutputCanvas* canvas, TextRecord* text);
