"""Checks a bare CFF subset against its source with fontTools' cffLib.

check_cff_subset.py SOURCE FACE SUBSET OLD:NEW,... [--renumbered]

SOURCE is an OpenType font or collection (its 'CFF ' table, face FACE) or a
bare CFF program. OLD:NEW pairs name every kept glyph: its id in the source
and in the subset. Prints OK, or one line per fault and exits 1.
  - the subset decompiles (every DICT, INDEX, charset, FDSelect, Private
    DICT and Local Subrs) and holds one font;
  - a CID-keyed subset's Top DICT starts with ROS (12 30);
  - every kept glyph draws the same outline with the same advance, and
    keeps its glyph name (CID in a CID-keyed font); a seac of the source
    draws as its base and accent glyphs do, and the subset holds no seac;
  - without renumbering the glyph count is the largest kept id + 1 and
    every glyph not kept is the lone endchar; with renumbering it is the
    number of kept glyphs;
  - a CID-keyed subset's Font DICTs are those of the kept glyphs, in source
    order, with the same Private DICT values.
"""
import io
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import DecomposingRecordingPen, RecordingPen
from fontTools.ttLib import TTFont


def load_source(path, face):
    data = open(path, "rb").read()
    if data[:4] in (b"OTTO", b"ttcf", b"\0\1\0\0", b"true"):
        font = TTFont(path, fontNumber=int(face), lazy=True)
        data = font.reader["CFF "]
    cff = CFFFontSet()
    cff.decompile(io.BytesIO(data), None)
    return cff, data


def outline(font, name):
    """The glyph's path (a seac's base and accent drawn in its place) and its
    width."""
    cs = font.CharStrings[name]
    pen = DecomposingRecordingPen(font.CharStrings)
    cs.draw(pen)
    return pen.value, cs.width


def is_seac(font, name):
    pen = RecordingPen()
    font.CharStrings[name].draw(pen)
    return any(op == "addComponent" for op, _ in pen.value)


def private_values(private):
    return {k: v for k, v in private.rawDict.items() if k != "Subrs"}


def main():
    source_path, face, subset_path, pairs = sys.argv[1:5]
    renumbered = "--renumbered" in sys.argv[5:]
    kept = [tuple(int(x) for x in p.split(":")) for p in pairs.split(",") if p]
    faults = []
    source, _ = load_source(source_path, face)
    data = open(subset_path, "rb").read()
    subset = CFFFontSet()
    subset.decompile(io.BytesIO(data), None)
    if len(subset.fontNames) != 1:
        faults.append("%d fonts" % len(subset.fontNames))
    src, sub = source[source.fontNames[0]], subset[subset.fontNames[0]]
    src_order, sub_order = src.charset, sub.charset
    cid = hasattr(src, "ROS")

    header_size = data[2]
    # The Top DICT INDEX follows the header and the Name INDEX.
    pos = header_size
    count = int.from_bytes(data[pos:pos + 2], "big")
    off_size = data[pos + 2]
    last = int.from_bytes(data[pos + 3 + count * off_size:pos + 3 + (count + 1) * off_size], "big")
    pos += 3 + (count + 1) * off_size + last - 1
    off_size = data[pos + 2]
    first_dict = pos + 3 + 2 * off_size
    top_dict = data[first_dict:first_dict + 16]
    if cid:
        # ROS: three operands (SID SID number) then 12 30.
        p, operands = 0, 0
        while operands < 3 and p < len(top_dict):
            b = top_dict[p]
            p += 1 if 32 <= b <= 246 else 2 if 247 <= b <= 254 else 3 if b == 28 else 5 if b == 29 else 99
            operands += 1
        if top_dict[p:p + 2] != b"\x0c\x1e":
            faults.append("Top DICT does not start with ROS: %s" % top_dict.hex())

    expected = (len(kept) if renumbered else max(o for o, _ in kept) + 1)
    if len(sub_order) != expected:
        faults.append("%d glyphs, want %d" % (len(sub_order), expected))
    for old, new in kept:
        if new >= len(sub_order):
            faults.append("glyph %d (new %d) missing" % (old, new))
            continue
        if sub_order[new] != src_order[old]:
            faults.append("glyph %d (new %d) is named %s, want %s" % (old, new, sub_order[new], src_order[old]))
        if outline(sub, sub_order[new]) != outline(src, src_order[old]):
            faults.append("glyph %d (new %d) draws differently" % (old, new))
        # A seac is written as the outline it draws.
        if is_seac(sub, sub_order[new]):
            faults.append("glyph %d (new %d) is a seac" % (old, new))
    if not renumbered:
        kept_ids = {o for o, _ in kept}
        for gid, name in enumerate(sub_order):
            if gid in kept_ids:
                continue
            cs = sub.CharStrings.charStringsIndex[gid]
            cs.decompile()
            if cs.program != ["endchar"]:
                faults.append("glyph %d is not the lone endchar" % gid)
                break
    if cid:
        used = sorted({src.FDSelect[o] for o, _ in kept})
        if len(sub.FDArray) != len(used):
            faults.append("%d Font DICTs, want %d" % (len(sub.FDArray), len(used)))
        for i, fd in enumerate(used[:len(sub.FDArray)]):
            if private_values(sub.FDArray[i].Private) != private_values(src.FDArray[fd].Private):
                faults.append("Font DICT %d (source %d) has other Private values" % (i, fd))
        for old, new in kept:
            if used[sub.FDSelect[new]] != src.FDSelect[old]:
                faults.append("glyph %d takes Font DICT %d, want source %d" % (old, sub.FDSelect[new], src.FDSelect[old]))
    elif hasattr(src, "Private"):
        if private_values(sub.Private) != private_values(src.Private):
            faults.append("Private DICT values differ")
    print("\n".join(faults) if faults else "OK")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
