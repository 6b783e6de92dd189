// Whether a face of an sfnt program loads whole: every table the face's
// directory lists lies inside the bytes, and the tables that a reader needs
// to lay out and draw its glyphs agree with each other. A program that fails
// is never embedded, neither whole nor as a subset (readers reject it, or
// draw none of its text); its glyphs are drawn from FreeType's outlines.
//
// What is checked, for the face at faceIndex (0 for a single font):
//  - the directory (of the collection, then of the face) fits, its version
//    is TrueType or CFF, and every table record lies inside the bytes;
//  - head and maxp are there and long enough; maxp names at least one glyph;
//  - hhea gives at least one horizontal metric and hmtx holds all of them,
//    with a side bearing for every further glyph;
//  - TrueType outlines: loca has an entry for every glyph and one more, in
//    ascending order, the last not beyond glyf; each composite glyph's
//    components fit in its bytes and name glyphs of the font, and no
//    composite contains itself, directly or through others;
//  - a post table of version 2 holds its glyph name index and the names it
//    refers to.
// The work is linear in the size of the program.
//
// SfntFaceTablesFit checks all of it but the composite glyphs' components:
// for a reader of some glyphs only (the subsetter), which checks the
// components of the glyphs it keeps as it reads them, so that a subset of a
// few glyphs of a large font costs no walk over all of them.
#pragma once

#include "common/vl_types.h"

bool SfntFaceLoadsWhole(const u8* data, u32 size, i32 faceIndex);
bool SfntFaceTablesFit(const u8* data, u32 size, i32 faceIndex);
