// The output emitters: the drawing functions of the output layer
// (pdf_output.h) convert a drawing record in device pixels and GDI's
// encodings into an output record in floats, then emit it onto the page
// through the canvas handles, each emission inside its own save level so
// that nothing of one record's state (clip, colours, font) reaches the next.
//
// Device pixels become points by 72 / resolution, and y is turned against
// the page height: the driver's documents give their pages bottom-up
// (PdfOutputDocument::IsTopDown is false).
#pragma once

#include <string>
#include <vector>

#include "common/vl_types.h"
#include "driver/drawing_records.h"
#include "pdfdraw/drawing_api.h"

struct PdfOutputCanvas;

// --- Text ---------------------------------------------------------------------------------------
//
// A text run becomes one or more PDF text runs in the run's face (found by
// ResolveFont, font_cache.h). A vertical face's run is cut where its codes
// change between Latin (at most 126) and the rest: the rest is drawn in
// vertical writing, upright, and the Latin stretches turned along the
// baseline, as GDI draws a vertical face.
//
// Positions: text-space positions are the device positions turned back by
// the angle the run is drawn at and divided by the run's scales, so that the
// run's matrix (ApplyTextTransform) takes each glyph back to its device
// position. A run drawn in vertical writing is turned a quarter less than
// the font's angle, and its positions are turned back by that quarter too.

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
  // The record's clip, drawn as the clip of the run.
  ClipShape clip;
  u32 embedRequest = 0;
  std::vector<GlyphPosition> devicePositions;
};

// The angle a run of a font at angleDegrees (from the font transform) is
// drawn at and its positions turned back by: 0 within 0.3 degrees of 0.
f32 TextDrawingAngle(f32 angleDegrees);

// False unless the record has its text, its four names and glyphs, and the
// same number of each of its four position vectors as glyphs.
bool ConvertTextRecord(const TextRecord* record, OutputText* out);
// Draws the text (see above); false when nothing could be drawn. The
// positions, size and metrics of text are converted to points in place.
bool EmitText(PdfOutputCanvas* canvas, OutputText* text);
// One run of glyph ids at their positions, in one face, size and writing
// direction, with the style flags (0x80 bold, 0x40 italic), under the clip.
bool EmitGlyphRun(PdfOutputCanvas* canvas, const std::vector<u32>& glyphs,
                  const std::vector<GlyphPosition>& positions, u32 colour, CVL_FontFace face, f32 size,
                  u8 vertical, u32 styleFlags, const CVL_Matrix& matrix, const ClipShape& clip);
// The matrix of a run whose first glyph is at (x, y) on the page (points):
// the run's scales, turned by its angle (a quarter less for a run in
// vertical writing, which also moves to the centre of its em) about the
// first glyph.
void ApplyTextTransform(PdfOutputCanvas* canvas, const OutputText* text, u8 rotateRun, f32 x, f32 y,
                        CVL_Matrix* out);
