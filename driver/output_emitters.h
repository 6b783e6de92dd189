// The output emitters: how a drawing record (device pixels, GDI's encodings)
// becomes drawing on a PDF page. Each drawing function of the output layer
// (DrawOutputImage, DrawOutputMaskedImage, DrawOutputPath, ...) converts its
// record into an output record (float coordinates, the drawing layer's
// bitmap formats) and emits that through the canvas handles inside one save
// level, so nothing of one record's state (clip, colours, line style, font)
// leaks into the next, whatever fails on the way.
//
// Coordinates: device pixels become points by 72 / dpi, and y is flipped
// against the page height, because the driver's documents give their pages
// bottom-up. On a top-down document (whose pages carry that scale and flip
// themselves) device pixels go through as they are.
//
// Memory: a bitmap made for drawing wraps its record's pixels without
// copying them (they stay GDI's or a slot's) and never frees them. Pixels an
// output record converted or cropped belong to it and go with it. Every
// bitmap and pattern an emitter makes is released before it returns.
//
//   emit_image.cpp  bitmaps and images: conversion, cropping, mask tiling
//   emit_path.cpp   figures, clips and paths
//   emit_text.cpp   text
//   emit_outline_text.cpp  text of a face that is not embedded, as outlines
#pragma once

#include <array>
#include <string>
#include <vector>

#include "driver/drawing_records.h"
#include "pdfdraw/drawing_api.h"

struct PdfOutputCanvas;

// --- Output records -------------------------------------------------------------------

struct OutputPoint {
  f32 x = 0;
  f32 y = 0;
  bool operator==(const OutputPoint&) const = default;
};

// Figure kinds (other values draw nothing) and flags.
constexpr u32 kFigurePolyline = 0;
constexpr u32 kFigureRectangle = 1;  // two corner points
constexpr u32 kFigureBeziers = 3;    // cubic control points after the start
constexpr u32 kFigureBegins = 1;
constexpr u32 kFigureResetsStyle = 2;
constexpr u32 kFigureEnds = 4;
constexpr u32 kFigureCloses = 8;

// One sub-path (or one run of it) in float device coordinates.
struct OutputFigure {
  std::vector<OutputPoint> points;
  u32 kind = kFigurePolyline;
  u32 flags = 0;
  bool operator==(const OutputFigure&) const = default;
};

// A bitmap in a drawing-layer format. Rows lie top row first in memory when
// topDown is set, bottom row first otherwise; bits is the first row in
// memory. Move-only: bits it owns (from malloc) are freed with it.
struct OutputBitmap {
  i32 width = 0;
  i32 height = 0;
  BitmapFormat format = 0;
  std::vector<u32> palette;  // GDI's colours (0x00BBGGRR)
  u8* bits = nullptr;
  u32 byteSize = 0;
  i32 stride = 0;  // bytes from one row in memory to the next
  u32 bitsPerPixel = 0;
  u32 userValue = 0;
  u8 topDown = 1;
  u8 ownsBits = 0;
  u8 inverted = 0;  // a 1-bit mask whose palette is white, black

  OutputBitmap() = default;
  ~OutputBitmap() { Reset(); }
  OutputBitmap(OutputBitmap&& other) noexcept { *this = std::move(other); }
  OutputBitmap& operator=(OutputBitmap&& other) noexcept;
  OutputBitmap(const OutputBitmap&) = delete;
  OutputBitmap& operator=(const OutputBitmap&) = delete;

  void Reset();
  // Takes pixels from malloc as its own top-down rows.
  void Adopt(u8* owned, u32 size, i32 rowStride);
};

// An image: a bitmap placed on a rectangle of device pixels, clipped. A
// stencil mask is painted in colour.
struct OutputImage {
  OutputBitmap bitmap;
  i32 dstWidth = 0, dstHeight = 0, dstX = 0, dstY = 0;
  u32 clipFillRule = kFillEvenOdd;
  std::vector<OutputFigure> clip;  // empty: unclipped
  u32 colour = 0;                  // 0x00RRGGBB
};

struct OutputPath {
  u32 lineJoin = 0;  // PDF codes
  u32 lineCap = 0;
  f32 lineWidth = 0;  // device pixels, or world units under a pen transform
  f32 miterLimit = 10;
  std::vector<f32> dashes;  // as the width; empty: solid
  f32 dashPhase = 0;
  // The line's world transform when it stretches directions unlike
  // (LineAttributes::penTransform): the stroke is drawn through it.
  std::array<f32, 4> penTransform = {1, 0, 0, 1};
  u32 strokeColour = 0;
  u32 paintMode = 0;  // kPaintStroke, kPaintFill
  u32 fillRule = kFillNonZero;
  std::vector<OutputFigure> figures;
  u32 clipFillRule = kFillEvenOdd;
  std::vector<OutputFigure> clip;
  u32 fillKind = kFillSolid;
  u32 fillColour = 0;
  OutputBitmap pattern;  // fill kind kFillPattern: one tile, its top-left at the brush origin
  i32 patternOriginX = 0, patternOriginY = 0;
};

// --- Conversions ----------------------------------------------------------------------

// The part {x, y, width, height} of a record's bitmap that is drawn.
struct SourceRect {
  i32 x = 0, y = 0, width = 0, height = 0;
};

// A record's bitmap in a drawing-layer format: 1-bit (a mask, or indexed),
// 8-bit (a mask, or indexed; 4-bit bitmaps are expanded, their palette padded
// to 256 entries), 24- and 32-bit; masks of other depths become 1-bit masks
// set where the pixel is not black. Only the source rectangle is kept: the
// record's memory is used as it is for the whole bitmap (never read outside
// it), and copied for a part or a conversion. False for a record without
// bits or whose rows do not lie in its memory, a surface that is not a plain
// bitmap, a 16-bit or other depth that cannot be drawn, or a rectangle that
// is not inside the bitmap.
bool ConvertRecordBitmap(const BitmapRecord& record, const SourceRect& source, OutputBitmap* out);
bool ConvertImageRecord(const PendingImage& record, OutputImage* out);
bool ConvertPathRecord(const PathRecord& record, OutputPath* out);

// A value of a point by the point mode: an integer, a float's bits, or
// GDI's 28.4 fixed point.
f32 PointValue(u32 value, u32 pointMode);
void ConvertFigures(const std::vector<PathFigure>& figures, u32 pointMode, std::vector<OutputFigure>* out);
// One rectangle figure (left, top)-(right, bottom) per rectangle.
void ConvertClipRects(const std::vector<RECTL>& rects, u32 pointMode, std::vector<OutputFigure>* out);
// A record's clip: its rectangles or its figures (none for an empty shape).
void ConvertClip(const ClipShape& clip, u32* fillRule, std::vector<OutputFigure>* out);

// The mask's pixels repeated from the top-left to width x height, in the row
// order topDown gives. False for an empty mask or a size that cannot be held.
bool TileMask(const OutputBitmap& mask, i32 width, i32 height, bool topDown, OutputBitmap* out);

// --- Emitting -------------------------------------------------------------------------

// What emitting onto a canvas needs: its handles and how device pixels map
// to the page.
struct PageFrame {
  CVL_Canvas canvas;
  CVL_Paint paint;
  f32 scale = 1;       // points per device pixel
  f32 pageHeight = 0;  // points
  bool topDown = false;

  // A device point on the page.
  OutputPoint Map(OutputPoint p) const {
    return topDown ? p : OutputPoint{p.x * scale, pageHeight - p.y * scale};
  }
  // A length in device pixels on the page.
  f32 Length(f32 pixels) const { return topDown ? pixels : pixels * scale; }
};

// False when the canvas's page has ended or its document is gone.
bool OpenPageFrame(PdfOutputCanvas* canvas, PageFrame* out);

// One save level of the canvas, restored when it goes, on every path. A
// drawing needs one only for its clip (the one state that no operator takes
// back): without a clip it opens none and is drawn at the page's level,
// setting every colour and line state it paints with.
class SaveLevel {
 public:
  explicit SaveLevel(const CVL_Canvas& canvas, bool needed = true)
      : canvas_(canvas), depth_(needed ? canvas.Save() : kNotOpened) {}
  ~SaveLevel() {
    if (depth_ >= 0) canvas_.Restore(depth_);
  }
  SaveLevel(const SaveLevel&) = delete;
  SaveLevel& operator=(const SaveLevel&) = delete;
  // False when the canvas takes no drawing.
  bool Open() const { return depth_ >= 0 || depth_ == kNotOpened; }

 private:
  static constexpr i32 kNotOpened = -100;
  CVL_Canvas canvas_;
  i32 depth_;
};

// The page matrix that puts the image's unit square on its destination,
// upright: a bottom-up bitmap is mirrored back.
void ApplyPageTransform(const PageFrame& frame, const OutputImage& image, CVL_Matrix* inOut);
// A path of the figures on the page; false when it cannot be made. Figures
// that do not begin a sub-path where none is open begin one, so the content
// never paints or lines from nowhere. With toPenSpace, every point on the
// page is mapped through it as well (and a rectangle becomes its four
// corners).
bool BuildPdfPath(const PageFrame& frame, const std::vector<OutputFigure>& figures, CVL_Path* out,
                  const CVL_Matrix* toPenSpace = nullptr);
// Clips the current save level to the figures (nothing for none). Figures
// that make no path clip everything away.
void ApplyClip(const PageFrame& frame, u32 fillRule, const std::vector<OutputFigure>& figures);
// A bitmap over the output bitmap's pixels (never freed by it), with its
// palette in the drawing layer's order. Release it with ReleaseDelegateHandle.
bool CreateRecordBitmap(const OutputBitmap& bitmap, CVL_Bitmap* out);

bool EmitImage(PdfOutputCanvas* canvas, const OutputImage& image);
// The mask must be 1 or 8 bits per pixel, of the image's size and row order.
bool EmitMaskedImage(PdfOutputCanvas* canvas, const OutputImage& image, const OutputImage& mask);
bool EmitPath(PdfOutputCanvas* canvas, const OutputPath& path);

// --- Text -----------------------------------------------------------------------------
//
// A text run becomes one or more PDF text runs in the run's face (found by
// ResolveFont, font_cache.h). A vertical face's run is cut where its codes
// change between Latin (at most 126) and the rest: the rest is drawn in
// vertical writing, upright, and the Latin stretches turned along the
// baseline, as GDI draws a vertical face.
//
// Positions: level text (drawn at angle 0, not in vertical writing) goes as
// strings of glyphs that the font's own widths place, to within half a
// device pixel of GDI's positions (their own precision; the pen is put back
// in place by a TJ adjustment where it strays further). Other text places
// every glyph: its text-space positions are the device positions turned back
// by the angle the run is drawn at and divided by the run's scales, so that
// the run's matrix (ApplyTextTransform) takes each glyph back to its device
// position. A run drawn in vertical writing is turned a quarter less than
// the font's angle, and its positions are turned back by that quarter too.

// In a vertical face's run, codes up to this one are Latin: turned along
// the baseline instead of drawn upright.
constexpr u32 kLastLatinCode = 126;

struct OutputText {
  std::u16string familyName;
  std::u16string styleName;
  std::u16string faceName;
  std::u16string uniqueName;
  u32 glyphCount = 0;
  std::u16string text;  // text mode
  u8 glyphIndexMode = 0;
  std::vector<u32> glyphs;  // glyph-index mode
  f32 size = 0;
  u32 colour = 0;
  f32 angle = 0;  // degrees, from the font transform
  f32 descent = 0;
  f32 maxAdvance = 0;
  u8 simulatedBold = 0;
  u8 simulatedItalic = 0;
  u8 verticalFace = 0;
  const u8* fontProgram = nullptr;
  u32 fontProgramSize = 0;
  f32 horizontalScale = 1;
  f32 verticalScale = 1;
  std::vector<GlyphPosition> textPositions;
  u32 clipFillRule = kFillEvenOdd;
  std::vector<OutputFigure> clip;  // empty: unclipped
  u32 embedRequest = 0;
  std::vector<GlyphPosition> devicePositions;
};

// The angle a run of a font at angleDegrees (from the font transform) is
// drawn at and its positions turned back by: 0 within 0.3 degrees of 0.
f32 TextDrawingAngle(f32 angleDegrees);

// False unless the record has its text, its four names and glyphs, and at
// least as many of each of its four position vectors as glyphs.
bool ConvertTextRecord(const TextRecord* record, OutputText* out);
// Draws the text (see above); false when nothing could be drawn. The
// device positions (and a vertical face's text-space ones), size and
// metrics of text are converted to points in place.
bool EmitText(PdfOutputCanvas* canvas, OutputText* text);
// One run of glyph ids at their positions, in one face, size and writing
// direction, with the style flags (0x80 bold, 0x40 italic), under the clip.
bool EmitGlyphRun(PdfOutputCanvas* canvas, const std::vector<u32>& glyphs,
                  const std::vector<GlyphPosition>& positions, u32 colour, CVL_FontFace face, f32 size,
                  u8 vertical, u32 styleFlags, const CVL_Matrix& matrix, u32 clipFillRule,
                  const std::vector<OutputFigure>& clip);
// The text of a face that is not embedded (its embed flag is
// kEmbedCharactersOnly), filled from the face's glyph outlines (a form of
// each glyph's outline, GetGlyphFormResource, placed once a use; a
// synthetic bold run as one stroked path): each glyph where the text path
// would have set it (its device position, the run's scales and angle,
// vertical writing hung as readers hang it), in the run's colour, under its
// clip, slanted and with the bold pen as the text path simulates those
// styles (style: kTextStyleBold, kTextStyleItalic). EmitText then writes the
// text in the face's font, whose glyphs are empty: it carries the characters
// only. codes are the text's codes (EmitText), one a position; the
// positions are already on the page.
bool EmitOutlineText(PdfOutputCanvas* canvas, const OutputText* text, CVL_FontFace face, bool symbol,
                     const std::vector<u32>& codes, u32 style);
// True for a face whose only charmaps are a symbol and an Apple Roman one:
// its text is drawn glyph by glyph through whichever of the two has the code.
bool HasSymbolCharmaps(CVL_FontFace face);
// The glyphs of a symbol face's units: codes below 256 through the Apple
// Roman charmap, the others (the symbol area from U+F000) through the symbol
// charmap.
std::vector<u32> SymbolGlyphs(CVL_FontFace face, const std::u16string& units, u8 vertical);
// The matrix of a run whose first glyph is at (x, y) on the page (points):
// the run's scales, turned by its angle (a quarter less for a run in
// vertical writing, which also moves to the centre of its em) about the
// first glyph.
void ApplyTextTransform(PdfOutputCanvas* canvas, const OutputText* text, u8 rotateRun, f32 x, f32 y,
                        CVL_Matrix* out);
