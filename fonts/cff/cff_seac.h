// A seac glyph (endchar with the operands adx ady bchar achar: the base
// glyph with the accent glyph over it) written as a plain outline. A reader
// resolves seac through the standard encoding of a name-keyed font, which a
// program embedded under a CIDFont does not have; the plain outline draws
// the same everywhere and needs neither component in the subset.
//
// The outline is the base glyph's path drawn from the origin, then the
// accent's path drawn from (adx, ady). Type 2 charstrings draw in the
// glyph's own coordinates from its origin, so the Type 1 seac's accent
// sidebearing (asb) has no counterpart: the accent moves by (adx, ady)
// exactly. Both charstrings are read through their subroutine calls and
// written anew as rmoveto, rlineto and rrcurveto (a flex as its two
// curves) with every point where it was; hints are left out. The glyph
// keeps its own width operand and ends in a plain endchar.
#pragma once

#include <cstdint>

#include "fonts/cff/cff_table.h"

namespace sfntly::cff {

// The charstring of glyph, a seac of the glyphs base and accent, as a plain
// outline; null when glyph draws anything besides its seac, a component
// is a seac itself, computes (arithmetic and storage operators), draws
// before its first moveto, breaks the format's limits (operands, nesting,
// work), runs past its data, or when a delta between points cannot be
// written as a Type 2 operand.
Ptr<ReadableFontData> FlattenSeac(const Table& table, int32_t glyph, int32_t base, int32_t accent);

}  // namespace sfntly::cff
