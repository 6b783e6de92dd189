// Glyph runs from GDI: DrvTextOut collects a run (STROBJ) in one font
// (FONTOBJ) into a TextRecord, with the whole font program behind the font,
// the face's names and metrics from its IFIMETRICS, the size and angle from
// the font transform, the colour, the clip and whether the font is to be
// embedded; the output layer resolves the face (font_cache.h) and writes
// the run as PDF text (output_emitters.h). Nothing is rasterised.
//
// Positions follow the STROBJ rules: with ulCharInc set only the first
// glyph's position is given and the others follow by that increment along
// the writing direction; with SO_HORIZONTAL only the first y is given (with
// SO_VERTICAL only the first x). Positions are read only within the batches
// GDI hands out, and a run keeps as many glyphs as it has positions for, at
// most cGlyphs.
//
// The opaque rectangle (the device claims GCAPS_OPAQUERECT, so GDI leaves it
// to the driver) is filled with the opaque brush under the glyphs.
#pragma once

#include "driver/drawing_records.h"
#include "driver/job_drawing_state.h"
#include "winddi.h"

// DrvTextOut's work for the job: the pending drawing settled, the run and
// its opaque rectangle (either may be missing) drawn. True when something
// was drawn.
bool DrawTextOut(JobDrawingState* job, STROBJ* run, FONTOBJ* font, CLIPOBJ* clip, RECTL* opaque,
                 BRUSHOBJ* foreground, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin);
// The run as a record; false when it cannot be drawn (no STROBJ, no
// IFIMETRICS, no foreground brush, a clip that cannot be read).
bool TranslateTextOut(STROBJ* run, FONTOBJ* font, CLIPOBJ* clip, BRUSHOBJ* foreground,
                      const FontEmbedPolicy* policy, TextRecord* out);
// Style flags, the face's names and metrics, size, angle and scales from the
// font transform (size 36 at 0 degrees when it cannot be read), the font
// program. False without a FONTOBJ or IFIMETRICS.
bool TranslateFontTransform(FONTOBJ* font, TextRecord* out);
// The device positions of the glyphs and their text-space positions (turned
// back by the angle the run is drawn at, divided by the scales); the glyph
// count becomes the number of positions read. The record's angle and scales
// must be set.
bool TranslateGlyphPositions(STROBJ* run, TextRecord* out);
// Whether the embedding policy asks for the family to be embedded.
bool WantsEmbedding(const FontEmbedPolicy& policy, const char16_t* family);
// The opaque rectangle as a filled path under the run's clip: the brush's
// colour, or its pattern through output. False when the brush gives neither.
bool TranslateOpaqueRectangle(const RECTL& rect, BRUSHOBJ* brush, POINTL* brushOrigin,
                              const ClipShape& clip, JobOutput* output, PathRecord* out);
