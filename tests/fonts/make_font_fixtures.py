"""Builds the font fixtures of the font tests into OUTDIR with fontTools, and
what fontTools reads from the real fonts the tests open.

Usage: make_font_fixtures.py OUTDIR [--corpus-only]

dejavu.ttc       DejaVu Sans and DejaVu Sans Bold as one collection.
composite.ttf    24 glyphs without hinting: simple glyphs 0-19, composites
                 20 = 3 + 4, 21 = 20 + 7 (nested), 23 = 22 + 8 where 22 is
                 empty; advances 500 for glyph 0, 250 for 22, 600 elsewhere.
fstype_XXXX.ttf  a small DejaVu Sans with OS/2 fsType 0xXXXX
droid_XXXX.ttf   a few ideographs and punctuation of Droid Sans Fallback with
                 their 'vert' forms, fsType 0xXXXX (0000 and 0002)
nameless.ttf     the same without a name table record
psname_only.ttf  the same with only its PostScript name (ID 6)
vert.ttf         128 box glyphs with a GSUB of 'vert' and 'vrt2' single
                 substitutions, and a symbol charmap beside the Unicode ones
vert_ext.ttf     the same with every lookup behind an Extension lookup
vert.gsub        vert.ttf's GSUB table alone
symbol.ttf       a small DejaVu Sans whose only charmaps are an Apple Roman
                 one (A B to glyphs A B) and a symbol one (U+F041 U+F042 to
                 glyphs Z Y)
tiny.bdf         a bitmap font of one glyph (no em)
few_glyphs.ttf   a small DejaVu Sans with three characters (A B C) whose
                 OS/2 character range runs to 0xFFFF
cambria_math.ttf a small DejaVu Sans named "Cambria Math"
noto_small.otf   a few characters of Noto Sans CJK (CID-keyed CFF whose
                 CIDs differ from its glyph ids), with its 'vert' forms
noto_small.cff   its CFF table alone (a bare CID-keyed CFF program)
nimbus_small.otf the ASCII of Nimbus Sans (name-keyed CFF)
nimbus_small.cff its CFF table alone
nimbus_whole.otf nimbus_small.otf with OS/2 fsType 0x0100 (no subsetting)
cff_pair.ttc     nimbus_small.otf and noto_small.otf as one collection
damaged_XXX.ttf  fstype_0000.ttf or composite.ttf damaged in one way that
                 fontTools rejects: cut_post (the file ends inside its post
                 table), zero_hmetrics (hhea's numberOfHMetrics is 0),
                 short_loca (loca's record holds one entry fewer than the
                 glyphs need), self_composite (composite glyph 20 has itself
                 as its first component), composite_cycle (20 = 21 + 4 and
                 21 = 20 + 7)
expected.json    fontTools' reading of the real fonts the tests open
corpus/          small inputs for the font face fuzzer (with --corpus-only,
                 all but expected.json is made)
"""

import json
import logging
import os
import shutil
import struct
import sys

from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu"
DEJAVU = DEJAVU_DIR + "/DejaVuSans.ttf"
DEJAVU_BOLD = DEJAVU_DIR + "/DejaVuSans-Bold.ttf"
DEJAVU_SERIF_ITALIC = DEJAVU_DIR + "/DejaVuSerif-Italic.ttf"
LIBERATION = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
LIBERATION_SERIF_BOLD = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf"
LIBERATION_MONO = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"
NIMBUS = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
NOTO = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
DROID = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"

FSTYPES = [0x0, 0x2, 0x4, 0x8, 0xA, 0x100, 0x200, 0x208]
ASCII = list(range(0x20, 0x7F))
VERTICAL_CHARS = [0x3001, 0x3002, 0x300C, 0x300D, 0xFF08, 0xFF09, 0x30FC, 0x2026, 0x6F22, 0x41]


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


# --- Small copies of real fonts -------------------------------------------------------------


def small_copy(path, codes, features=()):
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.legacy_cmap = True
    options.notdef_outline = True
    options.hinting = False
    options.layout_features = list(features)
    font = TTFont(path)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codes)
    subsetter.subset(font)
    return font


def write_fstype_copies(out):
    for fs_type in FSTYPES:
        font = small_copy(DEJAVU, ASCII)
        font["OS/2"].fsType = fs_type
        font.save(os.path.join(out, "fstype_%04x.ttf" % fs_type))
    for fs_type in (0x0, 0x2):
        font = small_copy(DROID, VERTICAL_CHARS + [0x4E00], ["vert"])
        font["OS/2"].fsType = fs_type
        font.save(os.path.join(out, "droid_%04x.ttf" % fs_type))


NOTO_SMALL_CHARS = [0x41, 0x3001, 0x3042, 0x300C, 0x300D, 0x5B57, 0x6F22, 0x20B9F]


def write_program_fixtures(out):
    # fontTools recomputes the character range from the cmap when it writes
    # OS/2, so the range is set in the table's bytes.
    path = os.path.join(out, "few_glyphs.ttf")
    small_copy(DEJAVU, [0x41, 0x42, 0x43]).save(path)
    font = TTFont(path)
    os2 = DefaultTable("OS/2")
    os2.data = font.reader["OS/2"][:66] + u16(0xFFFF) + font.reader["OS/2"][68:]
    font["OS/2"] = os2
    font.save(path)
    font = small_copy(DEJAVU, ASCII)
    for record in font["name"].names:
        if record.nameID in (1, 4, 16):
            record.string = "Cambria Math"
        elif record.nameID == 6:
            record.string = "CambriaMath"
    font.save(os.path.join(out, "cambria_math.ttf"))

    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.layout_features = ["vert", "vrt2"]
    noto = TTFont(NOTO, fontNumber=0)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=NOTO_SMALL_CHARS)
    subsetter.subset(noto)
    noto.save(os.path.join(out, "noto_small.otf"))
    nimbus = small_copy(NIMBUS, ASCII)
    nimbus.save(os.path.join(out, "nimbus_small.otf"))
    nimbus["OS/2"].fsType = 0x100
    nimbus.save(os.path.join(out, "nimbus_whole.otf"))
    for name in ("noto_small", "nimbus_small"):
        font = TTFont(os.path.join(out, name + ".otf"))
        with open(os.path.join(out, name + ".cff"), "wb") as f:
            f.write(font.reader["CFF "])
    pair = TTCollection()
    pair.fonts = [TTFont(os.path.join(out, "nimbus_small.otf")), TTFont(os.path.join(out, "noto_small.otf"))]
    pair.save(os.path.join(out, "cff_pair.ttc"))


def write_name_variants(out):
    font = small_copy(DEJAVU, ASCII)
    font["name"].names = []
    font.save(os.path.join(out, "nameless.ttf"))
    font = small_copy(DEJAVU, ASCII)
    font["name"].names = [n for n in font["name"].names if n.nameID == 6]
    font.save(os.path.join(out, "psname_only.ttf"))


# --- The subsetter's fixtures -------------------------------------------------------------


def simple_glyph(index):
    pen = TTGlyphPen(None)
    # A box and a triangle whose sizes differ per glyph, so renders differ.
    w = 100 + 20 * index
    pen.moveTo((50, 0))
    pen.lineTo((50, 500 + 10 * index))
    pen.lineTo((50 + w, 500 + 10 * index))
    pen.lineTo((50 + w, 0))
    pen.closePath()
    pen.moveTo((100, 100))
    pen.lineTo((100 + w // 2, 400))
    pen.lineTo((100 + w, 100))
    pen.closePath()
    return pen.glyph()


def composite_glyph(parts):
    glyph = Glyph()
    glyph.numberOfContours = -1
    glyph.components = []
    for name, x, y in parts:
        component = GlyphComponent()
        component.glyphName = name
        component.x, component.y = x, y
        component.flags = 0
        glyph.components.append(component)
    return glyph


def make_composite(path):
    order = [".notdef"] + ["g%02d" % i for i in range(1, 24)]
    glyphs = {order[i]: simple_glyph(i) for i in range(20)}
    glyphs["g20"] = composite_glyph([("g03", 0, 0), ("g04", 300, 0)])
    glyphs["g21"] = composite_glyph([("g20", 0, 0), ("g07", 0, 600)])
    glyphs["g22"] = Glyph()
    glyphs["g23"] = composite_glyph([("g22", 0, 0), ("g08", 200, 0)])
    metrics = {}
    for name in order:
        advance = 500 if name == ".notdef" else 250 if name == "g22" else 600
        metrics[name] = (advance, 0)
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({0x41 + i: order[i] for i in range(1, 24)})
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "Composite Fixture", "styleName": "Regular"})
    builder.setupOS2()
    builder.setupPost()
    font = builder.font
    # Left side bearings as the outlines give them.
    font["glyf"].glyphs  # noqa: B018 (loads the table)
    for name in order:
        glyph = font["glyf"][name]
        glyph.recalcBounds(font["glyf"])
        advance, _ = font["hmtx"][name]
        font["hmtx"][name] = (advance, getattr(glyph, "xMin", 0))
    font.save(path)


def make_collection(path):
    collection = TTCollection()
    collection.fonts = [TTFont(os.path.join(DEJAVU_DIR, "DejaVuSans.ttf")),
                        TTFont(os.path.join(DEJAVU_DIR, "DejaVuSans-Bold.ttf"))]
    collection.save(path, shareTables=True)


# --- Damaged programs ---------------------------------------------------------------------


def table_records(data):
    """tag -> (offset of its directory record, table offset, table length)."""
    count = struct.unpack(">H", data[4:6])[0]
    records = {}
    for i in range(count):
        at = 12 + 16 * i
        tag = data[at:at + 4].decode("latin-1")
        offset, length = struct.unpack(">II", data[at + 8:at + 16])
        records[tag] = (at, offset, length)
    return records


def glyph_offset(data, records, glyph):
    """Where the glyph's bytes start in the file."""
    head = records["head"][1]
    long_loca = struct.unpack(">h", data[head + 50:head + 52])[0] == 1
    loca = records["loca"][1]
    if long_loca:
        start = struct.unpack(">I", data[loca + 4 * glyph:loca + 4 * glyph + 4])[0]
    else:
        start = 2 * struct.unpack(">H", data[loca + 2 * glyph:loca + 2 * glyph + 2])[0]
    return records["glyf"][1] + start


def word_sum(data):
    data = data + b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def with_checksums(data):
    """The font with its table checksums and checkSumAdjustment made right
    again, so that only the damage itself is wrong."""
    data = bytearray(data)
    records = table_records(data)
    head = records["head"][1]
    data[head + 8:head + 12] = u32(0)
    for at, offset, length in records.values():
        data[at + 4:at + 8] = u32(word_sum(bytes(data[offset:offset + length])))
    data[head + 8:head + 12] = u32(0xB1B0AFBA - word_sum(bytes(data)))
    return bytes(data)


def write_damaged_fonts(out):
    with open(os.path.join(out, "fstype_0000.ttf"), "rb") as f:
        plain = f.read()
    with open(os.path.join(out, "composite.ttf"), "rb") as f:
        composite = f.read()
    records = table_records(plain)
    damaged = {}
    _, post, post_length = records["post"]
    damaged["cut_post"] = plain[:post + post_length // 2]
    data = bytearray(plain)
    hhea = records["hhea"][1]
    data[hhea + 34:hhea + 36] = u16(0)
    damaged["zero_hmetrics"] = bytes(data)
    data = bytearray(plain)
    at, _, loca_length = records["loca"]
    head = records["head"][1]
    width = 4 if struct.unpack(">h", plain[head + 50:head + 52])[0] == 1 else 2
    data[at + 12:at + 16] = u32(loca_length - width)
    damaged["short_loca"] = bytes(data)
    records = table_records(composite)
    # A component's glyph index follows the glyph header (10 bytes) and the
    # component's flags.
    data = bytearray(composite)
    g20 = glyph_offset(composite, records, 20)
    data[g20 + 12:g20 + 14] = u16(20)
    damaged["self_composite"] = bytes(data)
    data = bytearray(composite)
    data[g20 + 12:g20 + 14] = u16(21)
    damaged["composite_cycle"] = bytes(data)
    for name, data in damaged.items():
        with open(os.path.join(out, "damaged_%s.ttf" % name), "wb") as f:
            f.write(data if name == "cut_post" else with_checksums(data))


# --- The GSUB fixtures --------------------------------------------------------------------
#
# Lookups (the 'vert' feature lists 3, 0, 2 and the missing 7; 'vrt2' lists 1):
#   0 single format 1, coverage format 1 (100, 30, 64), delta -2
#   1 single format 2, coverage format 2 ranges (1-5 from 0), (10-20 from 5),
#     (30-30 from 16): 1-5 -> 101-105, 10-20 -> 110-120, 30 -> 125
#   2 single format 2, coverage format 1 (40, 50): 40 -> 41, 50 -> 50
#   3 a ligature lookup (type 4) whose subtable would read as 64 -> 74


def coverage1(glyphs):
    return u16(1) + u16(len(glyphs)) + b"".join(u16(g) for g in glyphs)


def coverage2(ranges):
    return u16(2) + u16(len(ranges)) + b"".join(u16(s) + u16(e) + u16(i) for s, e, i in ranges)


def single1(coverage, delta):
    return u16(1) + u16(6) + u16(delta) + coverage


def single2(coverage, substitutes):
    return u16(2) + u16(6 + 2 * len(substitutes)) + u16(len(substitutes)) + \
        b"".join(u16(g) for g in substitutes) + coverage


def lookup(lookup_type, subtables):
    offset = 6 + 2 * len(subtables)
    offsets = b""
    for s in subtables:
        offsets += u16(offset)
        offset += len(s)
    return u16(lookup_type) + u16(0) + u16(len(subtables)) + offsets + b"".join(subtables)


def extension(lookup_type, subtables):
    return lookup(7, [u16(1) + u16(lookup_type) + u32(8) + s for s in subtables])


def offset_list(items):
    """A count, one 16-bit offset per item (from the list's start), the items."""
    offset = 2 + 2 * len(items)
    offsets = b""
    for item in items:
        offsets += u16(offset)
        offset += len(item)
    return u16(len(items)) + offsets + b"".join(items)


def gsub_table(wrap):
    subtables = [
        (1, single1(coverage1([100, 30, 64]), -2)),
        (1, single2(coverage2([(1, 5, 0), (10, 20, 5), (30, 30, 16)]),
                    list(range(101, 106)) + list(range(110, 121)) + [125])),
        (1, single2(coverage1([40, 50]), [41, 50])),
        (4, single1(coverage1([64]), 10)),
    ]
    lookups = [extension(t, [s]) if wrap else lookup(t, [s]) for t, s in subtables]
    lookup_list = offset_list(lookups)

    features = [(b"vert", [3, 0, 2, 7]), (b"vrt2", [1])]
    tables = [u16(0) + u16(len(indices)) + b"".join(u16(i) for i in indices) for _, indices in features]
    offset = 2 + 6 * len(features)
    records = b""
    for (tag, _), table in zip(features, tables):
        records += tag + u16(offset)
        offset += len(table)
    feature_list = u16(len(features)) + records + b"".join(tables)

    lang_sys = u16(0) + u16(0xFFFF) + u16(len(features)) + b"".join(u16(i) for i in range(len(features)))
    script = u16(4) + u16(0) + lang_sys
    script_list = u16(1) + b"DFLT" + u16(8) + script

    header = 10
    return u16(1) + u16(0) + u16(header) + u16(header + len(script_list)) + \
        u16(header + len(script_list) + len(feature_list)) + script_list + feature_list + lookup_list


def vert_font(wrap):
    names = [".notdef"] + ["g%d" % i for i in range(1, 128)]
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({0x41: "g7", 0x3001: "g30", 0x3002: "g100", 0x3003: "g40",
                               0x3004: "g50", 0x3005: "g12"})
    glyphs = {}
    for i, name in enumerate(names):
        pen = TTGlyphPen(None)
        pen.moveTo((100, 0))
        pen.lineTo((100, 700))
        pen.lineTo((400 + i, 700))
        pen.lineTo((400 + i, 0))
        pen.closePath()
        glyphs[name] = pen.glyph()
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (500 + i, 100) for i, name in enumerate(names)})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "VertTest", "styleName": "Regular"})
    builder.setupOS2()
    builder.setupPost()
    font = builder.font
    symbol = CmapSubtable.newSubtable(4)
    symbol.platformID, symbol.platEncID, symbol.language = 3, 0, 0
    symbol.cmap = {0xF041: "g8"}
    font["cmap"].tables.append(symbol)
    font["cmap"].tables.sort(key=lambda t: (t.platformID, t.platEncID))
    gsub = DefaultTable("GSUB")
    gsub.data = gsub_table(wrap)
    font["GSUB"] = gsub
    return font


def write_symbol_font(out):
    font = small_copy(DEJAVU, [0x41, 0x42, 0x59, 0x5A])
    roman = CmapSubtable.newSubtable(6)
    roman.platformID, roman.platEncID, roman.language = 1, 0, 0
    roman.cmap = {0x41: "A", 0x42: "B"}
    symbol = CmapSubtable.newSubtable(4)
    symbol.platformID, symbol.platEncID, symbol.language = 3, 0, 0
    symbol.cmap = {0xF041: "Z", 0xF042: "Y"}
    font["cmap"].tables = [roman, symbol]
    font.save(os.path.join(out, "symbol.ttf"))


def write_vert_fonts(out):
    vert_font(False).save(os.path.join(out, "vert.ttf"))
    vert_font(True).save(os.path.join(out, "vert_ext.ttf"))
    with open(os.path.join(out, "vert.gsub"), "wb") as f:
        f.write(gsub_table(False))


BDF = """STARTFONT 2.1
FONT -misc-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 2
FAMILY_NAME "Tiny"
FONT_ASCENT 8
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 1000 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
18
24
42
7E
42
42
42
00
ENDCHAR
ENDFONT
"""


# --- What fontTools reads from the real fonts ---------------------------------------------


def decode_name(record):
    """The name as the font layer decodes it, or None where the rule needs the
    process code page or the bytes are no UTF-8."""
    raw = record.toBytes() if hasattr(record, "toBytes") else record.string
    p, e = record.platformID, record.platEncID
    if (p == 0 and e in (0, 1, 3)) or (p == 3 and e in (0, 1)):
        return raw[: len(raw) // 2 * 2].decode("utf-16-be", errors="surrogatepass")
    if (p == 0 and e == 4) or (p == 3 and e == 10):
        return raw[: len(raw) // 4 * 4].decode("utf-32-be")
    if p == 3:
        return None
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return None


def name_list(font):
    names, comparable = [], True
    for record in font["name"].names:
        if record.nameID not in (1, 4, 6, 16):
            continue
        text = decode_name(record)
        if text is None:
            comparable = False
            continue
        if text and text not in names:
            names.append(text)
    return names, comparable


def on_curve_contours(font, name):
    """Each contour's points that lie on the outline, in font units."""
    if "glyf" in font:
        glyf = font["glyf"]
        coords, ends, flags = glyf[name].getCoordinates(glyf)
        contours, start = [], 0
        for end in ends:
            contours.append([list(coords[i]) for i in range(start, end + 1) if flags[i] & 1])
            start = end + 1
        return contours
    pen = RecordingPen()
    font.getGlyphSet()[name].draw(pen)
    contours = []
    for op, args in pen.value:
        if op == "moveTo":
            contours.append([list(args[0])])
        elif op in ("lineTo", "curveTo", "qCurveTo"):
            contours[-1].append(list(args[-1]))
    return contours


def describe(path, index=0, reverse_cmaps=False, outline_chars="", every=0):
    font = TTFont(path, fontNumber=index) if path.endswith(".ttc") else TTFont(path)
    head, os2, post = font["head"], font["OS/2"], font["post"]
    names, comparable = name_list(font)
    order = font.getGlyphOrder()
    d = {
        "path": path, "index": index, "glyphCount": len(order),
        "upem": head.unitsPerEm, "bbox": [head.xMin, head.yMin, head.xMax, head.yMax],
        "weight": os2.usWeightClass, "width": os2.usWidthClass, "fsType": os2.fsType,
        "italicAngle": post.italicAngle, "names": names, "namesComparable": comparable,
        "serif": os2.panose.bFamilyType == 2 and (2 <= os2.panose.bSerifStyle <= 9 or os2.panose.bSerifStyle >= 14),
    }
    if reverse_cmaps:
        cmaps = []
        for table in font["cmap"].tables:
            lowest = {}
            for code, glyph in sorted(table.cmap.items()):
                lowest.setdefault(font.getGlyphID(glyph), code)
            cmaps.append({"platform": table.platformID, "encoding": table.platEncID,
                          "lowest": {str(g): c for g, c in lowest.items()}})
        d["cmaps"] = cmaps
        hmtx = font["hmtx"]
        d["advances"] = [hmtx[name][0] for name in order]
    if outline_chars or every:
        best = font.getBestCmap()
        gids = {font.getGlyphID(best[ord(c)]) for c in outline_chars if ord(c) in best}
        if every:
            gids |= set(range(1, len(order), every))
        d["outlines"] = {str(g): on_curve_contours(font, order[g]) for g in sorted(gids)}
        d["codes"] = {c: font.getGlyphID(best[ord(c)]) for c in outline_chars if ord(c) in best}
    return font, d


def vertical_pairs(font):
    """(code, glyph, vertical form) for the characters that have one: 'vrt2'
    before 'vert', the first single substitution wins."""
    gsub = font["GSUB"].table
    best = font.getBestCmap()
    lookups = []
    for tag in ("vrt2", "vert"):
        for record in gsub.FeatureList.FeatureRecord:
            if record.FeatureTag == tag:
                lookups += [gsub.LookupList.Lookup[i] for i in record.Feature.LookupListIndex]
    pairs = []
    for code in VERTICAL_CHARS:
        if code not in best:
            continue
        name, form = best[code], None
        for lk in lookups:
            for sub in lk.SubTable:
                if lk.LookupType == 7:
                    if sub.ExtensionLookupType != 1:
                        continue
                    sub = sub.ExtSubTable
                elif lk.LookupType != 1:
                    continue
                if name in sub.mapping:
                    form = sub.mapping[name]
                    break
            if form:
                break
        pairs.append([code, font.getGlyphID(name), font.getGlyphID(form) if form else 0])
    return pairs


def write_expected(out):
    fonts = {}
    _, fonts["DejaVuSans"] = describe(DEJAVU, reverse_cmaps=True, outline_chars="AOg@&%\u00e9", every=97)
    _, fonts["DejaVuSansBold"] = describe(DEJAVU_BOLD)
    _, fonts["DejaVuSerifItalic"] = describe(DEJAVU_SERIF_ITALIC)
    _, fonts["LiberationSans"] = describe(LIBERATION, reverse_cmaps=True, outline_chars="AOg@&%\u00e9", every=53)
    _, fonts["LiberationSerifBold"] = describe(LIBERATION_SERIF_BOLD)
    _, fonts["LiberationMono"] = describe(LIBERATION_MONO)
    _, fonts["NimbusSans"] = describe(NIMBUS, outline_chars="AOg@&%\u00e9", every=41)
    noto, fonts["Noto0"] = describe(NOTO, 0, outline_chars="\u6f22\u5b57\u3042A")
    for i in range(1, 10):
        _, fonts["Noto%d" % i] = describe(NOTO, i)
    droid, fonts["Droid"] = describe(DROID)

    mapped = set()
    for table in noto["cmap"].tables:
        if table.format != 14:
            mapped |= {noto.getGlyphID(g) for g in table.cmap.values()}
    unmapped = [form for _, _, form in vertical_pairs(noto) if form and form not in mapped]
    best = noto.getBestCmap()
    glyph = best[0x20B9F]
    lowest = min(code for code, g in best.items() if g == glyph)
    expected = {
        "fonts": fonts,
        "vertical": {"Noto0": vertical_pairs(noto), "Droid": vertical_pairs(droid)},
        "supplementary": {"code": 0x20B9F, "glyph": noto.getGlyphID(glyph), "lowest": lowest,
                          "A": noto.getGlyphID(best[0x41]), "has20041": 0x20041 in best,
                          "unmapped": unmapped[0]},
    }
    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump(expected, f)


def write_corpus(out):
    corpus = os.path.join(out, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for name in ["fstype_0000.ttf", "vert.ttf", "vert_ext.ttf", "vert.gsub", "tiny.bdf", "damaged_short_loca.ttf",
                 "damaged_composite_cycle.ttf"]:
        shutil.copy(os.path.join(out, name), corpus)
    pair = TTCollection()
    pair.fonts = [small_copy(DEJAVU, ASCII), small_copy(DEJAVU_BOLD, ASCII)]
    pair.save(os.path.join(corpus, "dejavu_pair.ttc"))
    small_copy(NIMBUS, ASCII).save(os.path.join(corpus, "nimbus_small.otf"))
    small_copy(DROID, VERTICAL_CHARS + [0x4E00], ["vert"]).save(os.path.join(corpus, "droid_small.ttf"))


def main():
    logging.getLogger("fontTools.subset").setLevel(logging.ERROR)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    make_collection(os.path.join(out, "dejavu.ttc"))
    make_composite(os.path.join(out, "composite.ttf"))
    write_fstype_copies(out)
    write_name_variants(out)
    write_program_fixtures(out)
    write_damaged_fonts(out)
    write_vert_fonts(out)
    write_symbol_font(out)
    with open(os.path.join(out, "tiny.bdf"), "w") as f:
        f.write(BDF)
    if "--corpus-only" not in sys.argv:
        write_expected(out)
    write_corpus(out)


if __name__ == "__main__":
    main()
