// The charstrings of a glyph subset. The kept glyphs' Type 2 charstrings are
// walked, through every callsubr and callgsubr they reach, to find what they
// need: the global and local subroutines in use, and the base and accent
// glyphs that a seac (endchar with four operands, two of them
// standard-encoding codes) of a name-keyed font names. A seac is written as
// a plain outline (cff_seac.h), which needs neither glyph; one that cannot
// be takes both into the subset, as a composite's components join it.
//
// The subroutines are then renumbered: each INDEX keeps only those in use,
// the most often called first, and the number before every call in the kept
// glyphs and subroutines is rewritten for its new place and the new INDEX's
// bias (107 below 1240 subroutines, 1131 below 33900, else 32768). A call can
// be rewritten when its number is a literal of the charstring that calls, and
// every subroutine reads the same wherever it is called from (the same
// hintmask lengths, the same Local Subrs for its callsubr). When that does not
// hold the subroutines keep their numbers: the unused ones become empty and
// the unused tail is dropped as far as the INDEX keeps its bias class
// (KeepUsedSubrs). An INDEX of local subroutines that keeps elements keeps at
// least one byte: when no subroutine of it is used, it holds a bare return.
//
// Charstrings that compute a subroutine number (arithmetic operators), nest
// deeper than the format allows, or run past their data leave the use of
// subroutines unknown: every subroutine is then kept.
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

// What the kept glyphs' charstrings need in the subset.
struct CffCharStringSubset {
  enum class Subrs { kAll, kUsedSlots, kRenumbered };
  Subrs subrs = Subrs::kAll;
  // kUsedSlots and kRenumbered: the subroutines in use, by their old numbers.
  CffUsedSubrs used;
  // The charstrings written anew, by old glyph id: the seacs written as
  // plain outlines and (kRenumbered) those whose calls changed. kRenumbered:
  // the new Global Subr INDEX; each new Local Subr INDEX, keyed as
  // used.local.
  std::map<int32_t, Ptr<ReadableFontData>> charStrings;
  Ptr<ReadableFontData> globalSubrs;
  std::map<int32_t, Ptr<ReadableFontData>> localSubrs;
};

// Adds to glyphs the base and accent glyphs of every seac of theirs that
// cannot be written as a plain outline, and fills subset.
void SubsetCharStrings(const Table& table, std::set<int32_t>* glyphs, CffCharStringSubset* subset);

// The subroutines the glyphs call; false when the walk gives up.
bool FindUsedSubrs(const Table& table, const std::set<int32_t>& glyphs, CffUsedSubrs* used);

// The INDEX with only the used subroutines in their slots, or null when it
// cannot be made.
Ptr<ReadableFontData> KeepUsedSubrs(ReadableFontData* index, const std::set<int32_t>& used);

}  // namespace sfntly::cff
