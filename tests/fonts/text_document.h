// The text tests' fixture: a document on a file with the canvas installed,
// faces opened from font files that live as long as the test, pages drawn
// through the canvas and the file finished for the readers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdfdraw/canvas.h"
#include "pdfdraw/pdf_font.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_stream.h"
#include "tests/fonts/font_fixtures.h"
#include "tests/support/pdf_check.h"
#include "tests/support/system_fonts.h"
#include "tests/support/temp_dir.h"

namespace ztp_test {

class TextDocumentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EndPage();
    if (doc_) ClosePdfDocument(&doc_);
    ReleaseStream(out_);
  }

  // flipY: pages in top-down coordinates; linearized: a linearised file.
  void Open(u32 flipY = 0, bool linearized = false) {
    path_ = dir_.File("text.pdf");
    out_ = OpenFileStreamA(path_, kStreamModeCreate);
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(CreatePdfDocument(&doc_, 0, out_, nullptr, nullptr, 72, flipY, NewPdfPageCanvas, linearized));
  }

  // A face of a font file that stays open for the test; null when none.
  IVL_FontFaceDelegate* Face(const std::string& path, i32 index = 0) {
    files_.push_back(std::make_unique<FontFileFixture>(path));
    return files_.back()->Face(index);
  }
  static CVL_FontFace Handle(IVL_FontFaceDelegate* face) {
    CVL_FontFace handle;
    handle.delegate = face;
    return handle;
  }

  // Adds a page (ending the one before) and gives its canvas.
  CVL_PDFCanvasDelegate* AddPage(float width = 300, float height = 300) {
    EndPage();
    const i32 index = AddPdfPage(doc_, width, height);
    GetPdfPage(doc_, &page_, index);
    IVL_PDFPageCanvas* canvas = nullptr;
    GetPageCanvas(page_, &canvas);
    return GetPdfCanvasDelegate(canvas);
  }
  bool EndPage() {
    if (!page_) return true;
    const bool ok = page_->GetProgress()->Step(nullptr) == kProgressFinished;
    // A linearised document keeps the page and empties no handle.
    CVL_PDFPageEx_Data* page = page_;
    page_ = nullptr;
    ReleaseIndirectObject(&page);
    return ok;
  }
  // Ends the page and finishes and closes the file; true when complete.
  bool Finish() {
    const bool ended = EndPage();
    const bool finished = GetDocumentProgress(doc_)->Step(nullptr) == kProgressFinished;
    const bool closed = ClosePdfDocument(&doc_);
    ReleaseStream(out_);
    out_ = nullptr;
    return ended && finished && closed;
  }

  // One run drawn as the driver draws it: save, text object, font, style,
  // the glyphs at their positions, restore.
  static void DrawRun(CVL_PDFCanvasDelegate* canvas, IVL_FontFaceDelegate* face, f32 size,
                      const std::u16string& text, const std::vector<GlyphPosition>& positions,
                      const CVL_Matrix* matrix, u32 vertical = 0, u32 style = 0) {
    canvas->Save();
    canvas->BeginText();
    canvas->SetFont(Handle(face), size, vertical);
    canvas->SetTextStyle(style);
    canvas->ShowTextRun(text, positions, matrix);
    canvas->EndText();
    canvas->Restore(0);
  }

  TempDir dir_;
  std::string path_;
  CVL_PDFDocumentEx_Data* doc_ = nullptr;
  IVL_Stream* out_ = nullptr;
  CVL_PDFPageEx_Data* page_ = nullptr;
  std::vector<std::unique_ptr<FontFileFixture>> files_;
};

}  // namespace ztp_test
