// The page canvas: one object per page that turns drawing calls into the
// operators of the page's content stream. It offers the drawing operations
// (IVL_PDFCanvasDelegate, deriving from IVL_CanvasDelegate) and the graphics
// and text state (IVL_PaintDelegate) over the same fields, and the page
// frame the page object drives (IVL_PDFPageCanvas: page begin and end).
//
// Every call builds its operators as text and appends them to the content
// in one write. A stack of CanvasStateRecord mirrors what the content stream
// has in force at each save level, so that setters write only what changes.
// Resources the content refers to are made once per document (page_resources.h)
// and entered into the page's /Resources before the operator that names them.
// Decorations (headers, footers, watermarks) are forms of their own
// (decorations.h) that the page places as pagination artifacts.
//
// Callers outside the drawing layer see only drawing_api.h: they hold the
// canvas through the value handles CVL_Canvas and CVL_Paint. A document
// created with NewPdfPageCanvas as its canvas factory gives every page one.
// The operators themselves are written by content_operators.h.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/object_delegate.h"
#include "pdfdraw/canvas_state.h"
#include "pdfdraw/content_operators.h"
#include "pdfdraw/drawing_api.h"
#include "pdfdraw/pdf_resources.h"
#include "pdfwriter/pdf_document.h"
#include "pdfwriter/pdf_page.h"
#include "pdfwriter/pdf_tokens.h"

class IVL_MemoryStream;

namespace canvas_detail {
// The canvas lock: a recursive mutex, or nothing at all for a canvas that
// one thread owns (NewOneThreadPdfPageCanvas), whose calls need no one else
// kept out.
class CanvasMutex {
 public:
  explicit CanvasMutex(bool oneThread) : oneThread_(oneThread) {}
  void lock() {
    if (!oneThread_) mutex_.lock();
  }
  void unlock() {
    if (!oneThread_) mutex_.unlock();
  }

 private:
  const bool oneThread_;
  std::recursive_mutex mutex_;
};

// Each interface's Release and GetKey, kept apart so that the page's Release
// (which destroys the canvas) and the delegates' Release (which does
// nothing: the page owns the canvas) stay distinct.
class DrawingPart : public IVL_PDFCanvasDelegate {
 public:
  void Release() final {}
  u32 GetKey() final { return key_; }

 private:
  u32 key_ = NextDelegateKey();
};
class PaintPart : public IVL_PaintDelegate {
 public:
  void Release() final {}
  u32 GetKey() final { return key_; }

 private:
  u32 key_ = NextDelegateKey();
};
class PagePart : public IVL_PDFPageCanvas {
 public:
  void Release() final { delete this; }
};
}  // namespace canvas_detail

class CVL_PDFCanvasDelegate final : public canvas_detail::DrawingPart,
                                    public canvas_detail::PaintPart,
                                    public canvas_detail::PagePart {
 public:
  // oneThread: the page's thread is the only one that draws on it (and ends
  // it), so its calls take no lock.
  explicit CVL_PDFCanvasDelegate(bool oneThread = false);
  ~CVL_PDFCanvasDelegate() override;
  CVL_PDFCanvasDelegate(const CVL_PDFCanvasDelegate&) = delete;
  CVL_PDFCanvasDelegate& operator=(const CVL_PDFCanvasDelegate&) = delete;

  // --- The page frame -----------------------------------------------------
  // 0; -1 for a null document; -2 when the content stream cannot be made.
  i32 BeginPage(CVL_PDFDocumentEx_Data* document, float width, float height,
                CVL_PDFDictionaryEx_Data* pageDictionary, float dpi, u32 flipY,
                u32 pageObjectNumber) override;
  // Closes the open text object and save levels, writes the final "Q" and
  // puts the operators, Flate-compressed, into contents (/Filter
  // /FlateDecode). 0 on success (also without a content stream, and on a
  // second call that finds the page already ended); negative when the
  // content is incomplete (-1: a write to it failed or it could not be
  // compressed, which leaves contents empty with /Length 0; -2: no stream
  // for the compressed bytes).
  i32 EndPage(CVL_PDFStreamEx_Data* contents) override;
  void GetPageBaseMatrix(float out[6]) override;

  // --- Drawing ------------------------------------------------------------
  i32 Save() override;
  void GetPaint(IVL_PaintDelegate** out) override;
  i32 Restore(i32 depth) override;
  void ClipPath(const CVL_Path& path) override;
  void DrawPath(const CVL_Path& path, const CVL_Matrix* matrix, i32 artifactKind) override;
  void DrawMaskedImage(CVL_Bitmap image, bool asImageMask, const CVL_Matrix* matrix,
                       CVL_Bitmap mask) override;
  void DrawImage(CVL_Bitmap image, const CVL_Matrix* matrix, i32 quality) override;
  void DrawImageInRect(CVL_Bitmap image, const f32 rect[4], i32 quality) override;
  void DrawImageSource(IVL_ImageSourceDelegate* source, const CVL_Matrix* matrix,
                       i32 frame) override;
  void DrawImageSourceInRect(IVL_ImageSourceDelegate* source, const f32 rect[4],
                             i32 frame) override;
  void DrawShading(CVL_Gradient gradient, const CVL_Matrix* matrix, i32 artifactKind) override;
  void ShowText(const std::u16string& text, const CVL_Matrix* matrix) override;
  void ShowTextAt(const std::u16string& text, f32 x, f32 y) override;
  void ShowTextAdjusted(const std::vector<std::u16string>& strings,
                        const std::vector<f32>& adjustments, const CVL_Matrix* matrix) override;
  void ShowTextAdjustedAt(const std::vector<std::u16string>& strings,
                          const std::vector<f32>& adjustments, f32 x, f32 y) override;
  void ShowGlyphs(const std::vector<u32>& glyphs, const std::u16string& codes,
                  const CVL_Matrix* matrix, const std::vector<u32>* advances) override;
  void ShowGlyphsAt(const std::vector<u32>& glyphs, const std::u16string& codes, f32 x, f32 y,
                    const std::vector<u32>* advances) override;
  void ShowGlyphsAdjusted(const std::vector<u32>& glyphs, const std::u16string& codes,
                          const std::vector<f32>& adjustments, const CVL_Matrix* matrix,
                          const std::vector<u32>* advances) override;
  void ShowGlyphsAdjustedAt(const std::vector<u32>& glyphs, const std::u16string& codes,
                            const std::vector<f32>& adjustments, f32 x, f32 y,
                            const std::vector<u32>* advances) override;
  void ShowGlyphRun(const std::vector<u32>& glyphs, const std::u16string& codes,
                    const std::vector<GlyphPosition>& positions, const CVL_Matrix* matrix,
                    const std::vector<u32>* advances) override;
  void ShowTextRun(const std::u16string& text, const std::vector<GlyphPosition>& positions,
                   const CVL_Matrix* matrix) override;
  void DrawXObject(CVL_PDFResourceEx_Data* resource, const CVL_Matrix* matrix,
                   i32 artifactKind) override;
  void DrawXObjectInRect(CVL_PDFResourceEx_Data* resource, const f32 rect[4],
                         i32 artifactKind) override;
  void DrawForm(CVL_PDFResourceEx_Data* resource, const CVL_Matrix* matrix) override;
  void PaintShading(CVL_PDFResourceEx_Data* shading, const CVL_Matrix* matrix,
                    i32 artifactKind) override;
  void BeginText() override;
  void EndText() override;
  // --- Decorations (canvas_decorations.cpp) -------------------------------
  // A header artifact with the text for kinds 1 to 4 (WriteHeaderArtifactBegin);
  // any other kind opens marked content without a bracket. Nothing while
  // one is open. EndMarkedContent closes it: "EMC\r" exactly when the open
  // wrote a bracket, whatever kind either call passes; the page end closes
  // what is still open.
  void BeginHeaderArtifact(u32 artifactKind, WideStringRef text) override;
  void EndMarkedContent(i32 artifactKind) override;
  // The decorations put a form of their own on this canvas's page
  // (pageIndex must name it; any other index draws nothing), marked as a
  // pagination artifact: "/Artifact <<...>> BDC\n", "q ", the placement,
  // "/VLPXn Do Q\r", "EMC\n", after the pending graphics state. The form,
  // its graphics state, settings document (decorations.h) and, for headers
  // and footers, optional content are written at once; a decoration that
  // fails on the way leaves the page's content and resources as they were.
  // The page's paint state is never changed by them.
  //
  // A drawn watermark: the path painted in the canvas's paint state (as
  // WritePathPaint writes it), placed by matrix (the identity when null);
  // its box is the path's bounds, widened where the stroke reaches. Nothing
  // for an empty path or paint mode 0.
  void DrawWatermarkForm(const CVL_Path& path, i32 pageIndex, const CVL_Matrix* matrix) override;
  // An image watermark: the image (a committed image resource) filling the
  // unit square of a form whose box is [0 0 width height], placed by
  // matrix (upright on a top-down page, as DrawXObject places). Nothing for
  // a size below 1.
  void DrawImageWatermark(CVL_PDFResourceEx_Data* image, i32 pageIndex, const CVL_Matrix* matrix,
                          i32 width, i32 height) override;
  // A header or footer: the glyphs (glyph ids of the face, one position
  // each, as ShowGlyphRun takes them; text gives their characters and the
  // artifact's /Contents) in colour 0xAARRGGBB (the alpha through the
  // form's own graphics state) at size, with the synthetic styles of style
  // (0x80 bold, 0x40 italic), placed by matrix as a text matrix (upright on
  // a top-down page). The form's box holds every glyph at its size.
  // Nothing without a face, glyphs or a position for each. targets is not
  // used: the text is filled, and a synthetic bold pen strokes in the same
  // colour.
  void DrawHeaderFooterText(i32 pageIndex, u32 colour, u32 targets, IVL_FontFaceDelegate* face,
                            f32 size, u32 vertical, u32 style, const std::vector<u32>& glyphs,
                            WideStringRef text, const std::vector<GlyphPosition>& positions,
                            const CVL_Matrix* matrix, const std::vector<u32>* advances) override;

  // --- Paint state ----------------------------------------------------------
  void ConcatMatrix(const CVL_Matrix* matrix) override;
  void SetGrayColor(u32 level, u32 targets) override;
  void SetRGBColor(u32 colour, u32 targets) override;
  void SetARGBColor(u32 colour, u32 targets) override;
  void SetCMYKColor(u32 colour, u32 targets) override;
  void SetSeparationColor(const char16_t* colorant, u32 cmyk, u32 rgb, u32 targets,
                          bool rgbAlternate) override;
  void SetBitmapPattern(const CVL_Pattern* pattern, CVL_Bitmap bitmap, const CVL_Matrix* matrix,
                        u32 targets, i32 quality) override;
  void SetImageSourcePattern(const CVL_Pattern* pattern, IVL_ImageSourceDelegate* source,
                             u32 unused, const CVL_Matrix* matrix, u32 targets) override;
  void SetAlpha(u8 alpha, u32 targets) override;
  void SetPaintMode(i32 mode) override;
  void SetBlendMode(u32 mode) override;
  void SetLineWidth(f32 width) override;
  void SetLineCap(u32 cap) override;
  void SetLineJoin(u32 join) override;
  void SetMiterLimit(f32 limit) override;
  void EnableDash(bool on) override;
  void SetDash(f32 phase, const std::vector<f32>& lengths) override;
  void SetFont(CVL_FontFace face, f32 size, u32 vertical) override;
  void SetTextStyle(u32 flags) override;
  void SetCharSpacing(f32 spacing) override;
  void SetWordSpacing(f32 spacing) override;
  void SetHorizontalScaling(f32 percent) override;
  void SetTextRise(f32 rise) override;
  void SetTextRenderMode(u32 mode) override;

  // --- Content and resources ------------------------------------------------
  // Appends text to the content in one write. False, with nothing written,
  // once the page has ended or before it began (the call is counted, see
  // GetLateDrawingCount), or when the content stream took fewer bytes (the
  // page end then reports the failure).
  bool AppendContent(StringRef text);
  // Enters objectNumber under /Resources /category /name of the page unless
  // that name is there already. Nothing once the page has ended.
  void AddPageResource(StringRef category, StringRef name, u32 objectNumber);
  // The value (WritePdfReal, or a decimal integer) followed by the operator
  // text (" w\r"), appended.
  void WriteRealOperator(f32 value, StringRef op);
  void WriteIntOperator(i32 value, StringRef op);

  // The stroke and fill text for a form's content (watermark forms): line
  // state, colours, the ExtGState, the path and its paint operator; empty
  // for an empty path, paint mode 0, or a page that has ended. Not appended
  // to the page, whose graphics state in force it leaves as it was. The
  // ExtGState is entered into formResources when given (form formNumber
  // holds them), else into the page's resources.
  void WritePathPaint(std::string* out, const CVL_Path& path, bool wrapInSave,
                      CVL_PDFDictionaryEx_Data* formResources = nullptr, u32 formNumber = 0);

  // Commits value as a new object with a number of its own and returns the
  // number (CommitNewObject); 0, with nothing written, for a null value, and
  // 0 (the value released) when no number can be had or the write failed.
  static u32 ReserveDecorationNumber(CVL_PDFDocumentEx_Data* document, CVL_PDFObjectEx_Data* value,
                                     u32 encrypt);

  // --- Queries ------------------------------------------------------------------
  // True from the page end on: nothing more reaches the page.
  bool IsPageEnded();
  // Calls that wanted to draw (or enter a resource) after the page end or
  // before the page begin and were refused.
  u32 GetLateDrawingCount();
  // The operators written so far, uncompressed.
  std::string GetContentText();
  u32 GetDepth();
  CVL_PDFDocumentEx_Data* GetDocument() const { return document_; }
  CVL_PDFDictionaryEx_Data* GetPageDictionary() const { return pageDictionary_; }
  u32 GetPageObjectNumber() const { return pageObjectNumber_; }
  u32 GetGraphicsStateKeyInForce();
  float GetPageWidth() const { return pageWidth_; }
  float GetPageHeight() const { return pageHeight_; }
  float GetDpi() const { return dpi_; }
  u32 IsFlipped() const { return flipY_; }

 private:
  bool IsDrawable() const { return content_ && !ended_; }
  // Ends the open text object (EndText) before an operator that cannot
  // stand in one: q, Q, paths, clips, cm, Do and sh. Under the lock.
  void CloseTextObject();
  bool AppendOutsideText(StringRef text);
  // IsDrawable, and when not, the call is counted as late. Under the lock.
  bool AcceptsDrawing() {
    if (IsDrawable()) return true;
    ++lateDrawing_;
    return false;
  }
  // The page's /Resources, made when missing; null when it cannot be made
  // (or there is no page dictionary).
  CVL_PDFDictionaryEx_Data* PageResources();
  // "/GSn gs\r" into text when alpha or blend mode differ from the state in
  // force; the key is recorded in any case.
  void FlushGraphicsState(PdfTextStream& text);
  // "/GSn gs\r" into text for the top record's alphas and blend mode unless
  // their key is inForce (the ExtGState is entered into the page's
  // resources, or into formResources of form formNumber when given); the key.
  u32 SelectTopGraphicsState(PdfTextStream& text, u32 inForce,
                             CVL_PDFDictionaryEx_Data* formResources = nullptr, u32 formNumber = 0);
  // "/name gs\r" for the state, entered into the page's resources (or the
  // form's).
  void SelectGraphicsState(CVL_PDFResourceEx_Data* state, PdfTextStream& text,
                           CVL_PDFDictionaryEx_Data* formResources = nullptr, u32 formNumber = 0);
  // Selects the pattern as the stroke and/or fill colour.
  void SelectPatternColor(CVL_PDFResourceEx_Data* pattern, u32 targets);
  // The pattern colour setters: the pattern is made only for a page that
  // still takes drawing.
  void SetPatternColor(u32 targets, const std::function<CVL_PDFResourceEx_Data*()>& makePattern);
  // The common start of a placement: the resource entered under category,
  // the graphics state, the artifact bracket and "q "; false once the page
  // has ended.
  bool BeginPlacement(CVL_PDFResourceEx_Data* resource, StringRef category, i32 artifactKind,
                      PdfTextStream& text, std::string* name);
  // Closes open marked content (EndMarkedContent); the caller holds the lock.
  void CloseMarkedContent();
  // True when the document's page of that index is this canvas's page.
  bool IsOwnPage(i32 pageIndex);
  // The page part of a decoration (the caller holds the lock): the form
  // entered into the page's /XObject under the first free name VLPXn, then
  // the pending graphics state, begin, "q ", the matrix with " cm\r" when
  // given, "/VLPXn Do Q\r" and "EMC\n", appended.
  void PlaceDecoration(u32 formNumber, std::string_view begin, const CVL_Matrix* placement);
  // The top save level; null before the page begins.
  CanvasStateRecord* Top() { return states_.empty() ? nullptr : &states_.back(); }
  // "q", the placement, "/name Do Q" (XObjects and forms).
  void PlaceXObject(CVL_PDFResourceEx_Data* resource, const CVL_Matrix* matrix, i32 artifactKind);

  // --- Text (canvas_text.cpp); the caller holds the lock ----------------------
  // Writes the text and the operators it needs at the placement, into the
  // synthetic styles' matrix.
  // A borrowed writer of a show slot's text: any callable (out, style),
  // held by reference for the slot's call (no copy, no allocation).
  class TextWriter {
   public:
    template <class Write>
    TextWriter(const Write& write)  // NOLINT: made from the slot's lambda
        : write_(&write), call_([](const void* w, PdfTextStream& out, const CVL_Matrix& style) {
            (*static_cast<const Write*>(w))(out, style);
          }) {}
    void operator()(PdfTextStream& out, const CVL_Matrix& style) const { call_(write_, out, style); }

   private:
    const void* write_;
    void (*call_)(const void*, PdfTextStream&, const CVL_Matrix&);
  };
  // The frame of every show slot (it takes the lock): nothing without a face or
  // once the page has ended; else the graphics state when asked, the
  // synthetic styles, the placement (the text matrix of matrix, or the point
  // at when given), the text from write, appended in one piece.
  void ShowInTextFrame(const CVL_Matrix* matrix, const GlyphPosition* at, bool flushGraphicsState,
                       const TextWriter& write);
  // The top record when it has a face: text is written only then.
  CanvasStateRecord* CurrentTextState();
  // AcceptsDrawing, and a face is set.
  bool CanShowText();
  // Synthetic bold and italic for the next text in the record's state: the
  // bold pen's operators into out (*boldOn says whether the pen is on in
  // that content, and is updated), the italic slant into *style (which
  // starts as the identity). The width of the pen drawn, or 0 when no pen
  // is drawn. Reads and writes nothing of the canvas, so that a form's own
  // content uses it as well as the page's.
  static f32 BuildTextMatrix(PdfTextStream& out, const CanvasStateRecord* r, u32* boldOn,
                             const CVL_Matrix* matrix, CVL_Matrix* style);
  static void SetSyntheticBold(PdfTextStream& out, const CanvasStateRecord& r, u32 mode, f32 width);
  // The text matrix of the matrix variants: style x (page flip) x matrix.
  CVL_Matrix TextMatrixOf(const CVL_Matrix& style, const CVL_Matrix* matrix) const;
  // The glyph-space matrix by which readers move the glyphs of a run under
  // that text matrix: the text matrix as written (to three decimals), with
  // matrix taken off again. GlyphSpaceMatrix when the text matrix is not
  // written or matrix cannot be taken off.
  CVL_Matrix RunGlyphSpace(const CVL_Matrix& style, const CVL_Matrix* matrix) const;
  // That matrix, written unless it is the identity.
  void WriteTextMatrix(PdfTextStream& out, const CVL_Matrix& style, const CVL_Matrix* matrix);
  // The text origin of the point variants at (x, y).
  void WriteTextMove(PdfTextStream& out, const CVL_Matrix& style, f32 x, f32 y);
  // The line's start set to m: "Td" from the start in force when both are
  // upright and unscaled, else "Tm"; the start is recorded.
  void WriteLineMatrix(PdfTextStream& out, const CVL_Matrix& m);
  // What maps text space into the coordinates of a run's positions: the
  // style matrix, times the flip of a flipped page; linear part only.
  CVL_Matrix GlyphSpaceMatrix(const CVL_Matrix& style) const;
  void WriteCharsAsGlyphHex(PdfTextStream& out, const std::u16string& text, bool showOperator);
  void WriteGlyphHexTj(PdfTextStream& out, const std::vector<u32>& glyphs, const std::u16string& codes,
                       const std::vector<u32>* advances);
  void WriteAdjustedChars(PdfTextStream& out, const std::vector<std::u16string>& strings,
                          const std::vector<f32>& adjustments);
  void WriteAdjustedGlyphs(PdfTextStream& out, const std::vector<u32>& glyphs,
                           const std::u16string& codes, const std::vector<f32>& adjustments,
                           const std::vector<u32>* advances);
  // The offsets in text space of the first count glyphs of a run from its
  // first glyph, for the run's glyph-space matrix (GlyphSpaceMatrix),
  // rounded as the moves are written.
  static void RunOffsets(const std::vector<GlyphPosition>& positions, size_t count,
                         const CVL_Matrix& glyphSpace, std::vector<GlyphPosition>* out);
  // A run: code 0, then each further code after the "TD" move to its
  // position; true when it moved.
  static bool WriteRunWithMoves(PdfTextStream& out, const std::vector<u32>& codes,
                                const std::vector<GlyphPosition>& positions,
                                const CVL_Matrix& glyphSpace);
  // WriteRunWithMoves into the page's text object.
  void WriteGlyphsWithMoves(PdfTextStream& out, const std::vector<u32>& codes,
                            const std::vector<GlyphPosition>& positions, const CVL_Matrix& style,
                            const CVL_Matrix* matrix);
  // The same for the glyphs of the characters.
  void WriteCharsWithMoves(PdfTextStream& out, const std::u16string& text,
                           const std::vector<GlyphPosition>& positions, const CVL_Matrix& style,
                           const CVL_Matrix* matrix);
  // The content codes of the glyphs, each recorded with the face as used
  // with its character and advance (RunGlyph of each glyph).
  static void UseGlyphs(IVL_FontFaceDelegate* face, u32 vertical, const std::vector<u32>& glyphs,
                        const std::u16string& codes, const std::vector<u32>* advances,
                        std::vector<u32>* out);
  // UseGlyphs with the top record's face and direction.
  void UseTopGlyphs(const std::vector<u32>& glyphs, const std::u16string& codes,
                    const std::vector<u32>* advances, std::vector<u32>* out);
  // The content codes of the characters' glyphs, recorded as used.
  void UseChars(const std::u16string& text, std::vector<u32>* out);

  // Held by every call for all of its work, also while the document writes a
  // resource the call needs: the canvas lock comes before the document's
  // cache and offset locks (the order is written down in pdf_document.h),
  // and the page is ended (EndPage) with no lock of the document held.
  canvas_detail::CanvasMutex lock_;
  CVL_PDFDocumentEx_Data* document_ = nullptr;
  IVL_MemoryStream* content_ = nullptr;  // owned
  CVL_PDFDictionaryEx_Data* pageDictionary_ = nullptr;
  f32 pageWidth_ = 0;
  f32 pageHeight_ = 0;
  f32 dpi_ = 72;
  u32 flipY_ = 0;
  CVL_Matrix pageMatrix_;
  std::vector<CanvasStateRecord> states_;
  u32 graphicsStateKeyInForce_ = 0;
  u32 inTextObject_ = 0;
  // The start of the open text object's line as readers hold it (the text
  // line matrix, each value as written), while lineMatrixKnown_: a new
  // start is then written as a move from it.
  u32 lineMatrixKnown_ = 0;
  // The codes of the string being written (WriteCharsAsGlyphHex), kept
  // between calls so that a string costs no allocation.
  std::vector<u32> stringCodes_;
  // The content text a drawing call builds before it appends it (a show
  // slot, a path, a colour), and a path's operators, kept between calls for
  // the same reason. Each call clears what it takes; no call that builds
  // text into one makes another call that does.
  PdfTextStream callText_;
  PdfTextStream pathOperators_;
  double lineMatrix_[6] = {1, 0, 0, 1, 0, 0};
  u32 syntheticBoldOn_ = 0;
  // Set by BeginHeaderArtifact until EndMarkedContent (or the page end);
  // markedContentBdc_ while the bracket it wrote waits for its "EMC",
  // markedContentInText_ when it was written inside the text object.
  u32 markedContentOpen_ = 0;
  u32 markedContentBdc_ = 0;
  u32 markedContentInText_ = 0;
  struct SeparationSpace {
    std::string name;  // the resource name ("VLPC1")
    u32 number;        // the colour space's object number
  };
  std::map<std::u16string, SeparationSpace> separationSpaces_;
  u32 pageObjectNumber_ = 0;

  bool ended_ = false;
  i32 endResult_ = 0;
  bool contentWriteFailed_ = false;
  u32 lateDrawing_ = 0;
};

// The glyph a run draws for a glyph value: a font has at most 65535 glyphs,
// so a larger value is no glyph of it (0).
inline u32 RunGlyph(u32 glyph) { return glyph > 0xFFFF ? 0 : glyph; }

// The canvas behind a page's canvas interface (GetPageCanvas); null for null.
CVL_PDFCanvasDelegate* GetPdfCanvasDelegate(IVL_PDFPageCanvas* canvas);

// The /category sub-dictionary of a resource dictionary, made and entered
// when missing; null for a null dictionary, an empty category, or when it
// cannot be made.
CVL_PDFDictionaryEx_Data* ResourceCategory(CVL_PDFDictionaryEx_Data* resources, StringRef category);
// Enters a reference to objectNumber under /category /name of the resource
// dictionary unless that name is there already (referrer: the object that
// holds the dictionary, for documents that defer output).
void AddResourceReference(CVL_PDFDictionaryEx_Data* resources, StringRef category, StringRef name,
                          u32 objectNumber, CVL_PDFDocumentEx_Data* document, u32 referrer);
// The first name "VLP" + the category's first character + a counter from 1
// that the /category sub-dictionary of the resource dictionary (which may
// be null or lack it) does not hold; empty for an empty category.
std::string FirstFreeDecorationName(const CVL_PDFDictionaryEx_Data* resources, StringRef category);

// Commits the object (a dictionary, or a colour-space array) as a new object and enters it into the
// /category sub-dictionary of resourceDictionary (made when missing) under
// the first free name "VLP" + the category's first character + a counter
// from 1 ("VLPE1" for "ExtGState"). The name, or empty (the object released,
// nothing written) for a null document, resource dictionary or object, an
// empty category, or a failed commit. The referrer is recorded for documents
// that defer output.
// The new object's number goes to *objectNumber when asked for.
std::string MakeDecorationName(CVL_PDFDocumentEx_Data* document,
                               CVL_PDFDictionaryEx_Data* resourceDictionary,
                               CVL_PDFObjectEx_Data* object, StringRef category, u32 referrer = 0,
                               u32* objectNumber = nullptr);

// The current time as a PDF date, "D:YYYYMMDDHHmmSS+HH'mm'", exactly as the
// writer dates everything (GetLocalTimeWithZone, FormatPdfDate: the zone's
// standard offset, also during daylight-saving time); replaces *out.
void FormatPdfDateNow(std::string* out);
