// A page of a document drawn through the canvas, as the canvas benchmarks
// open and finish theirs.
#pragma once

#include "pdfdraw/drawing_api.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"

namespace bench {

struct CanvasPage {
  CVL_PDFPageEx_Data* page = nullptr;
  CVL_Canvas canvas;
  CVL_Paint paint;
};

// Adds a page of width x height points and takes its canvas and paint.
inline CanvasPage OpenCanvasPage(CVL_PDFDocumentEx_Data* doc, f32 width, f32 height) {
  CanvasPage out;
  GetPdfPage(doc, &out.page, AddPdfPage(doc, width, height));
  IVL_PDFPageCanvas* pageCanvas = nullptr;
  GetPageCanvas(out.page, &pageCanvas);
  out.canvas = MakeCanvasHandle(pageCanvas);
  out.canvas.GetPaint(&out.paint);
  return out;
}

// Ends the page; true when it was written.
inline bool FinishCanvasPage(CanvasPage* page) {
  const bool ok = page->page && page->page->GetProgress()->Step(nullptr) == kProgressFinished;
  ReleaseIndirectObject(&page->page);
  return ok;
}

}  // namespace bench
