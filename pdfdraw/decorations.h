// Page decorations: the objects behind a header, footer or watermark that a
// canvas puts on its page (the canvas slots are in canvas_decorations.cpp).
//
// Each decoration is a form XObject of its own (DecorationForm), written the
// moment it is complete, with
//   - its page-piece data: /PieceInfo << /ADBE_CompoundType << /LastModified
//     (date) /Private /Header (or /Watermark) /DocSettings n 0 R >> >>, where
//     object n is a stream holding the settings document
//     (decoration_settings.h);
//   - for headers and footers, optional content: a group "Headers/Footers"
//     of its own (/Usage /PageElement /HF) behind a membership dictionary
//     that the form names under /OC; the document lists every group in the
//     catalog when it is finished (AddOptionalContentGroup).
// Every object is committed at once with encryption allowed. An object
// written before a later step fails stays in the file, unreferenced.
#pragma once

#include <string>

#include "pdfdraw/decoration_settings.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_objects.h"

// A decoration form being built: its number is reserved when it is made, so
// that what the form refers to names it as referrer; it reaches the file
// with Commit.
class DecorationForm {
 public:
  // A form stream with /Type /XObject, /Subtype /Form and /LastModified.
  explicit DecorationForm(CVL_PDFDocumentEx_Data* document);
  ~DecorationForm();
  DecorationForm(const DecorationForm&) = delete;
  DecorationForm& operator=(const DecorationForm&) = delete;

  // False when no number could be had: the form cannot be written.
  bool IsValid() const { return number_ != 0; }
  u32 Number() const { return number_; }
  CVL_PDFDocumentEx_Data* Document() const { return document_; }
  // The form's dictionary (null once committed).
  CVL_PDFDictionaryEx_Data* Dictionary();
  // The form's own /Resources, made on first use (null when it cannot be).
  CVL_PDFDictionaryEx_Data* Resources();
  // A reference to objectNumber under /Resources /category /name.
  void AddResource(StringRef category, StringRef name, u32 objectNumber);
  // The graphics state << /Type /ExtGState /CA alpha /ca alpha >> as an
  // object of its own, entered into the form's resources under the first
  // free name (VLPE1 in a new form); empty when it cannot be written.
  std::string AddAlphaState(f32 alpha);
  // Sets /BBox {x, y, width, height} and the content (uncompressed) and
  // writes the form. False (nothing written) for empty content or a failed
  // write.
  bool Commit(const f32 box[4], StringRef content);

 private:
  CVL_PDFDocumentEx_Data* document_;
  CVL_PDFStreamEx_Data* stream_ = nullptr;  // owned until committed
  u32 number_ = 0;
};

// The optional content of a header/footer form (see above): the group and
// the membership dictionary, then /OC in the form. False, with no /OC, when
// either cannot be written.
bool WriteHeaderFooterOptionalContent(CVL_PDFDocumentEx_Data* document, DecorationForm& form);
// The page-piece data of a header/footer or a watermark form. False, with
// no /PieceInfo, when the settings stream cannot be written.
bool WriteHeaderPieceInfo(CVL_PDFDocumentEx_Data* document, DecorationForm& form,
                          const HeaderFooterSettingsRecord& record);
bool WriteWatermarkPieceInfo(CVL_PDFDocumentEx_Data* document, DecorationForm& form,
                             const WatermarkSettingsRecord& record);
