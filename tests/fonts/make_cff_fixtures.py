"""Writes the CFF fixtures of the CFF tests into OUTDIR.

cid.cff    A CID-keyed program (ROS Adobe Identity 0) of 8 glyphs whose CIDs
           are 10 times their glyph ids, in 6 Font DICTs: glyph -> FD
           0:2 1:0 2:5 3:2 4:1 5:5 6:3 7:4. Every Font DICT's Private DICT has
           its own nominal width and Local Subrs, each drawing its own
           triangle; FD 5's Local Subrs do not follow its Private DICT
           (Subrs points past a gap). Glyphs call local and global
           subroutines, and use hintmask. Structures are laid out in the
           order charset, FDSelect, CharStrings, FDArray, Private data.
cid.otf    cid.cff compiled by fontTools into an OpenType font with a cmap
           (U+4E00 + glyph id).
name.cff   A name-keyed program of 6 glyphs with the predefined ISOAdobe
           charset (charset 0), a custom Encoding with a supplement of two
           codes, and a Private DICT with 3 Local Subrs: odd glyphs call 0,
           glyph 4 calls 2, and glyph 5 also calls 1, which pushes the number
           of 0 for glyph 5's next callsubr; CharStrings lie before the
           Encoding.
seac.otf   A name-keyed OpenType CFF font whose Agrave (glyph 1, U+00C0) is a
           seac of A (glyph 2, U+0041) and grave (glyph 3, U+0060), named
           by their standard-encoding codes 65 and 193, and whose Aacute
           (glyph 4, U+00C1) is a seac of A and acute (glyph 5, U+00B4, code
           194) with a width of its own and a 16.16 ady; acute has stem
           hints with a hintmask and draws through a local and a global
           subroutine, with an hflex and a curve.
cff_corpus/ The CFF programs and fonts above, as the CFF fuzzer's seeds.
"""
import io
import os
import shutil
import struct
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.fontBuilder import FontBuilder


def dict_int(v, long=False):
    if long or not -32768 <= v <= 32767:
        return b"\x1d" + struct.pack(">i", v)
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([(v >> 8) + 247, v & 0xFF])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([(v >> 8) + 251, v & 0xFF])
    return b"\x1c" + struct.pack(">h", v)


def cs_int(v):
    # Charstring integers share the DICT forms up to 16 bits.
    assert -32768 <= v <= 32767
    return dict_int(v)


def op(code):
    return bytes([12, code - 1200]) if code >= 1200 else bytes([code])


def dict_bytes(items):
    """items: list of (operator, [operands]); offsets as ('long', v)."""
    out = b""
    for code, operands in items:
        for v in operands:
            out += dict_int(v[1], True) if isinstance(v, tuple) else dict_int(v)
        out += op(code)
    return out


def index(elements):
    if not elements:
        return b"\0\0"
    total = sum(len(e) for e in elements)
    size = 1 if total < 255 else 2 if total < 65535 else 3 if total < 16777215 else 4
    out = struct.pack(">HB", len(elements), size)
    running = 1
    out += running.to_bytes(size, "big")
    for e in elements:
        running += len(e)
        out += running.to_bytes(size, "big")
    return out + b"".join(elements)


def subr_bias(count):
    return 107 if count < 1240 else 1131 if count < 33900 else 32768


def triangle(x, size):
    # rmoveto to (x, 0) relative to the current point is not needed: a new
    # contour starting at (x, 100).
    return (cs_int(x) + cs_int(100) + op(21) + cs_int(size) + cs_int(0) + op(5) +
            cs_int(-size // 2) + cs_int(size) + op(5) + op(11))


def box_glyph(width, h, local_call=None, global_call=None, hints=False):
    cs = cs_int(width)
    if hints:
        cs += cs_int(0) + cs_int(20) + cs_int(200) + cs_int(20) + op(18)  # hstemhm (2 stems)
        cs += cs_int(10) + cs_int(20) + op(19) + bytes([0b11100000])  # implied vstem + hintmask
    cs += cs_int(50) + cs_int(0) + op(21)  # rmoveto
    cs += cs_int(300) + op(6) + cs_int(h) + op(7) + cs_int(-300) + op(6)  # hlineto vlineto hlineto
    if local_call is not None:
        cs += cs_int(local_call) + op(10)
    if global_call is not None:
        cs += cs_int(global_call) + op(29)
    return cs + op(14)


def layout(parts, top_items_fn):
    """parts: list of (name, bytes_fn(offsets)); two passes settle offsets."""
    offsets = {name: 0 for name, _ in parts}
    for _ in range(3):
        head = top_items_fn(offsets)
        pos = len(head)
        for name, fn in parts:
            offsets[name] = pos
            pos += len(fn(offsets))
    return head + b"".join(fn(offsets) for _, fn in parts)


def make_cid(path):
    fd_of = [2, 0, 5, 2, 1, 5, 3, 4]
    widths = [500, 510, 520, 530, 540, 550]
    gsubrs = [triangle(400, 60), triangle(420, 80)]
    gbias = subr_bias(len(gsubrs))
    local = [[triangle(100 + 10 * fd, 100 + 5 * fd), triangle(200, 50 + fd)] for fd in range(6)]
    lbias = subr_bias(2)
    charstrings = []
    for g in range(8):
        fd = fd_of[g]
        width = 600 + 10 * g
        charstrings.append(box_glyph(width - widths[fd], 300 + 20 * g, local_call=(g % 2) - lbias,
                                     global_call=(g % 2) - gbias if g in (2, 5, 7) else None,
                                     hints=g in (0, 3, 5)))
    strings = [b"Adobe", b"Identity", b"CidFixture"]
    sid = {s: 391 + i for i, s in enumerate(strings)}

    def private(fd, offsets):
        subrs = offsets.get("subrs%d" % fd, 0) - offsets.get("private%d" % fd, 0)
        return dict_bytes([(6, [-10, 10, 500, 10]), (20, [0]), (21, [widths[fd]]), (19, [("long", subrs)])])

    def font_dict(fd, offsets):
        return dict_bytes([(1238, [sid[b"CidFixture"]]),
                           (18, [("long", len(private(fd, offsets))), ("long", offsets["private%d" % fd])])])

    def fdselect(_):
        return b"\x03" + struct.pack(">H", 8) + b"".join(struct.pack(">HB", g, fd_of[g]) for g in range(8)) + \
            struct.pack(">H", 8)

    def charset(_):
        return b"\x00" + b"".join(struct.pack(">H", 10 * g) for g in range(1, 8))

    parts = [("charset", charset), ("fdselect", fdselect), ("charstrings", lambda o: index(charstrings)),
             ("fdarray", lambda o: index([font_dict(fd, o) for fd in range(6)]))]
    for fd in range(6):
        parts.append(("private%d" % fd, lambda o, fd=fd: private(fd, o)))
        if fd == 5:
            parts.append(("gap", lambda o: b"\0" * 7))
        parts.append(("subrs%d" % fd, lambda o, fd=fd: index(local[fd])))

    def head(offsets):
        top = dict_bytes([(1230, [sid[b"Adobe"], sid[b"Identity"], 0]),
                          (2, [sid[b"CidFixture"]]),
                          (5, [0, -200, 1000, 900]),
                          (1234, [8 * 10]),
                          (15, [("long", offsets["charset"])]),
                          (1237, [("long", offsets["fdselect"])]),
                          (17, [("long", offsets["charstrings"])]),
                          (1236, [("long", offsets["fdarray"])])])
        return (b"\x01\x00\x04\x04" + index([b"CidFixture"]) + index([top]) + index(strings) + index(gsubrs))

    data = layout(parts, head)
    open(path, "wb").write(data)
    return data


def make_name(path):
    widths = 500
    # Local subroutine 1 only pushes the number of subroutine 0.
    local = [triangle(150, 90), cs_int(-107) + op(11), triangle(250, 60)]
    gsubrs = [triangle(380, 70)]
    charstrings = [box_glyph(0, 300 + 30 * g, local_call=-107 if g % 2 else -105 if g == 4 else None,
                             global_call=-107 if g == 3 else None) for g in range(6)]
    # Glyph 5 calls subroutine 0 by the number subroutine 1 leaves.
    charstrings[5] = charstrings[5][:-1] + cs_int(-106) + op(10) + op(10) + op(14)

    def private(offsets):
        subrs = offsets["subrs"] - offsets["private"]
        return dict_bytes([(6, [-10, 10, 500, 10]), (20, [widths]), (21, [0]), (19, [("long", subrs)])])

    def encoding(_):
        # Format 0 with supplement: codes for glyphs 1-5, then 2 supplements.
        return bytes([0x80, 5, 65, 66, 67, 68, 69, 2, 200]) + struct.pack(">H", 34) + bytes([201]) + \
            struct.pack(">H", 35)

    parts = [("charstrings", lambda o: index(charstrings)), ("encoding", encoding),
             ("private", private), ("subrs", lambda o: index(local))]

    def head(offsets):
        top = dict_bytes([(5, [0, -200, 1000, 900]),
                          (15, [0]),
                          (16, [("long", offsets["encoding"])]),
                          (17, [("long", offsets["charstrings"])]),
                          (18, [("long", len(private(offsets))), ("long", offsets["private"])])])
        return b"\x01\x00\x04\x04" + index([b"NameFixture"]) + index([top]) + index([]) + index(gsubrs)

    data = layout(parts, head)
    open(path, "wb").write(data)
    return data


def make_cid_otf(path, data):
    cff = CFFFontSet()
    cff.decompile(io.BytesIO(data), None)
    top = cff[cff.fontNames[0]]
    order = list(top.charset)
    builder = FontBuilder(1000, isTTF=False)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({0x4E00 + g: order[g] for g in range(1, len(order))})
    from fontTools.ttLib import newTable
    table = newTable("CFF ")
    table.cff = cff
    builder.font["CFF "] = table
    builder.setupHorizontalMetrics({name: (600 + 10 * g, 50) for g, name in enumerate(order)})
    builder.setupHorizontalHeader(ascent=900, descent=-200)
    builder.setupNameTable({"familyName": "Cid Fixture", "styleName": "Regular"})
    builder.setupOS2()
    builder.setupPost()
    builder.setupMaxp()
    builder.font.sfntVersion = "OTTO"
    builder.save(path)


def make_seac(path):
    from fontTools.cffLib import SubrsIndex
    from fontTools.misc.psCharStrings import T2CharString
    order = [".notdef", "Agrave", "A", "grave", "Aacute", "acute"]
    programs = {
        ".notdef": [500, 0, 0, "rmoveto", 400, 700, -400, "hlineto", "endchar"],
        # adx ady bchar achar: the accent moved by (120, 180) over the base.
        "Agrave": [600, 120, 180, 65, 193, "endchar"],
        "A": [600, 20, 0, "rmoveto", 280, 700, 280, -700, -120, 0, -160, 400, -160, -400, "rlineto", "endchar"],
        "grave": [300, 40, 560, "rmoveto", 120, 0, 100, 140, -120, 0, "rlineto", "endchar"],
        "Aacute": [610, 150, 20.5, 65, 194, "endchar"],
        # Three stems (one implied by the hintmask's operands): one mask byte.
        "acute": [300, 500, 60, "hstemhm", 90, 80, 220, 70, "hintmask", b"\xe0",
                  -107, "callsubr", -107, "callgsubr", 120, 160, "rlineto",
                  -20, 10, -40, 10, -20, -20, "rrcurveto", "endchar"],
    }
    builder = FontBuilder(1000, isTTF=False)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({0xC0: "Agrave", 0x41: "A", 0x60: "grave", 0xC1: "Aacute", 0xB4: "acute"})
    charstrings = {name: T2CharString(program=program) for name, program in programs.items()}
    builder.setupCFF("SeacFixture", {"FullName": "Seac Fixture"}, charstrings,
                     {"BlueValues": [-10, 0, 700, 710], "StdVW": 80})
    cff = builder.font["CFF "].cff
    private = cff.topDictIndex[0].Private
    private.Subrs = SubrsIndex()
    private.Subrs.append(T2CharString(program=[100, 560, "rmoveto", "return"]))
    cff.GlobalSubrs.append(T2CharString(program=[10, 10, -8, 20, 20, 10, 10, "hflex", "return"]))
    for cs in charstrings.values():
        cs.private, cs.globalSubrs = private, cff.GlobalSubrs
    builder.setupHorizontalMetrics({name: (programs[name][0], 0) for name in order})
    builder.setupHorizontalHeader(ascent=900, descent=-200)
    builder.setupNameTable({"familyName": "Seac Fixture", "styleName": "Regular"})
    builder.setupOS2()
    builder.setupPost()
    builder.save(path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cid = make_cid(os.path.join(out, "cid.cff"))
    make_name(os.path.join(out, "name.cff"))
    make_cid_otf(os.path.join(out, "cid.otf"), cid)
    make_seac(os.path.join(out, "seac.otf"))
    # The CFF fuzzer's seeds.
    corpus = os.path.join(out, "cff_corpus")
    os.makedirs(corpus, exist_ok=True)
    for name in ("cid.cff", "name.cff", "cid.otf", "seac.otf"):
        shutil.copyfile(os.path.join(out, name), os.path.join(corpus, name))


if __name__ == "__main__":
    main()
