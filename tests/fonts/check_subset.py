"""Checks a TrueType subset against its source with fontTools.

check_subset.py SOURCE FACE SUBSET KEPT [--renumbered]

KEPT lists the glyph ids the subset must keep (comma-separated, ascending),
or, as closure:IDS, the requested ids whose closure fontTools works out:
glyph 0 and the ids, with the components of composites, less the glyphs
without data.
Prints OK, or one line per fault and exits 1.
  - the subset loads with checkChecksums=2 and every table decompiles;
  - its tables are exactly those of head, hhea, loca, maxp, cvt , prep, glyf,
    hmtx, fpgm that the source has;
  - the whole file sums to 0xB1B0AFBA;
  - without renumbering: numGlyphs is unchanged, kept glyphs are
    byte-identical (but for a zero byte that pads an odd length to an even
    one) and every other glyph is empty;
  - with renumbering: glyph i is kept glyph i, simple glyphs byte-identical,
    composites referring to the new ids; advances follow the glyphs.
"""
import struct
import sys

from fontTools.ttLib import TTFont

TABLES = ["head", "hhea", "loca", "maxp", "cvt ", "prep", "glyf", "hmtx", "fpgm"]


def raw_glyphs(font):
    loca = font["loca"]
    data = font.reader["glyf"]
    return [data[loca[i]:loca[i + 1]] for i in range(len(loca) - 1)]


def same_glyph(sub, src):
    # A glyph of odd length may gain a zero byte, which lets loca take short
    # offsets.
    return sub == src or (len(src) % 2 == 1 and sub == src + b"\0")


def closure(font, requested):
    order = font.getGlyphOrder()
    glyf = font["glyf"]
    data = raw_glyphs(font)
    pending = {0} | {g for g in requested if g < len(order)}
    kept = set()
    while pending:
        g = pending.pop()
        if g in kept or not data[g]:
            continue
        kept.add(g)
        pending |= {font.getGlyphID(name) for name in glyf[order[g]].getComponentNames(glyf)}
    return sorted(kept)


def main():
    source_path, face, subset_path, kept = sys.argv[1:5]
    renumbered = "--renumbered" in sys.argv[5:]
    source = TTFont(source_path, fontNumber=int(face))
    if kept.startswith("closure:"):
        kept = closure(source, [int(k) for k in kept[8:].split(",") if k])
    else:
        kept = [int(k) for k in kept.split(",") if k]
    faults = []
    subset = TTFont(subset_path, checkChecksums=2)
    for tag in subset.keys():
        subset[tag]  # decompiles every table
    want = sorted(t for t in TABLES if t in source)
    have = sorted(t for t in subset.keys() if t != "GlyphOrder")
    if want != have:
        faults.append("tables %s, want %s" % (have, want))

    data = open(subset_path, "rb").read()
    data += b"\0" * (-len(data) % 4)
    total = sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF
    if total != 0xB1B0AFBA:
        faults.append("file checksum %08x" % total)

    src = raw_glyphs(source)
    sub = raw_glyphs(subset)
    if not renumbered:
        if subset["maxp"].numGlyphs != source["maxp"].numGlyphs:
            faults.append("numGlyphs %d, source %d" % (subset["maxp"].numGlyphs,
                                                       source["maxp"].numGlyphs))
        for gid in range(min(len(src), len(sub))):
            if gid in kept and not same_glyph(sub[gid], src[gid]):
                faults.append("glyph %d differs" % gid)
            if gid not in kept and sub[gid]:
                faults.append("glyph %d not empty" % gid)
    else:
        new_id = {old: new for new, old in enumerate(kept)}
        if subset["maxp"].numGlyphs != len(kept):
            faults.append("numGlyphs %d, kept %d" % (subset["maxp"].numGlyphs, len(kept)))
        source_order = source.getGlyphOrder()
        subset_order = subset.getGlyphOrder()
        for new, old in enumerate(kept[:len(sub)]):
            glyph = source["glyf"][source_order[old]]
            if glyph.isComposite():
                got = [subset.getGlyphID(c.glyphName) for c in subset["glyf"][subset_order[new]].components]
                wanted = [new_id.get(source.getGlyphID(c.glyphName), 0xFFFF) for c in glyph.components]
                if got != wanted:
                    faults.append("composite %d refers to %s, want %s" % (old, got, wanted))
            elif not same_glyph(sub[new], src[old]):
                faults.append("glyph %d (new %d) differs" % (old, new))
            if subset["hmtx"][subset_order[new]] != source["hmtx"][source_order[old]]:
                faults.append("metrics of glyph %d differ" % old)
    print("\n".join(faults) if faults else "OK")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
