// Subroutines a glyph subset calls. The kept glyphs' Type 2 charstrings are
// walked, through every callsubr and callgsubr they reach, to find the
// global and local subroutines in use; an INDEX of subroutines is then cut
// down to those: every other subroutine becomes empty and the unused tail is
// dropped, as far as the INDEX keeps its count class (the bias that
// callsubr adds depends on the count: 107 below 1240, 1131 below 33900,
// else 32768), so no charstring changes. An INDEX that keeps elements keeps
// at least one byte: when no used subroutine is left, its last element is a
// bare return.
//
// Charstrings that compute a subroutine number (arithmetic operators), nest
// deeper than the format allows, or run past their data make the walk give
// up: the caller then keeps every subroutine.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "fonts/cff/cff_table.h"

namespace sfntly::cff {

struct CffUsedSubrs {
  std::set<int32_t> global;
  // By Font DICT index; -1 for the Private DICT of a name-keyed font.
  std::map<int32_t, std::set<int32_t>> local;
};

// The subroutines the glyphs call; false when the walk gives up.
bool FindUsedSubrs(const Table& table, const std::set<int32_t>& glyphs, CffUsedSubrs* used);

// The INDEX with only the used subroutines, or null when it cannot be made.
Ptr<ReadableFontData> KeepUsedSubrs(ReadableFontData* index, const std::set<int32_t>& used);

}  // namespace sfntly::cff
