#include "job.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "ztp_platform_paths.h"

namespace ztp_gdi {
namespace {

using nlohmann::json;

class Reader {
 public:
  Reader(std::string file, std::string baseDir) : file_(std::move(file)), baseDir_(std::move(baseDir)) {}

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw JobError(file_ + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  void Keys(const json& object, const std::string& where, std::initializer_list<const char*> allowed) const {
    if (!object.is_object()) Fail(where, "must be an object");
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char* k : allowed) known = known || it.key() == k;
      if (!known) Fail(where, "unknown field '" + it.key() + "'");
    }
  }

  double Number(const json& object, const char* key, const std::string& where, double fallback,
                double min = -1e7, double max = 1e7) const {
    if (!object.contains(key)) return fallback;
    const json& v = object[key];
    if (!v.is_number()) Fail(where + "." + key, "must be a number");
    double d = v.get<double>();
    if (!std::isfinite(d) || d < min || d > max) {
      Fail(where + "." + key, "must lie between " + Short(min) + " and " + Short(max));
    }
    return d;
  }

  bool Bool(const json& object, const char* key, const std::string& where, bool fallback) const {
    if (!object.contains(key)) return fallback;
    if (!object[key].is_boolean()) Fail(where + "." + key, "must be true or false");
    return object[key].get<bool>();
  }

  std::string String(const json& object, const char* key, const std::string& where, bool required,
                     const std::string& fallback = "") const {
    if (!object.contains(key)) {
      if (required) Fail(where, "'" + std::string(key) + "' is missing");
      return fallback;
    }
    if (!object[key].is_string()) Fail(where + "." + key, "must be a string");
    return object[key].get<std::string>();
  }

  std::vector<double> Numbers(const json& v, const std::string& where, size_t min, size_t max) const {
    if (!v.is_array()) Fail(where, "must be an array of numbers");
    if (v.size() < min || v.size() > max) {
      Fail(where, "must hold " + (min == max ? std::to_string(min) : "from " + std::to_string(min) + " to " + std::to_string(max)) + " numbers");
    }
    std::vector<double> out;
    for (const json& n : v) {
      if (!n.is_number() || !std::isfinite(n.get<double>()) || std::fabs(n.get<double>()) > 1e7) {
        Fail(where, "must hold numbers of at most 1e7");
      }
      out.push_back(n.get<double>());
    }
    return out;
  }

  COLORREF Color(const json& object, const char* key, const std::string& where, COLORREF fallback) const {
    if (!object.contains(key)) return fallback;
    const json& v = object[key];
    const std::string at = where + "." + key;
    if (v.is_string()) {
      std::string s = v.get<std::string>();
      if (s.size() == 7 && s[0] == '#' && s.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        unsigned long rgb = std::stoul(s.substr(1), nullptr, 16);
        return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
      }
      Fail(at, "must be \"#RRGGBB\" or [r, g, b]");
    }
    auto c = Numbers(v, at, 3, 3);
    for (double d : c) {
      if (d < 0 || d > 255 || d != std::floor(d)) Fail(at, "components must be whole numbers from 0 to 255");
    }
    return RGB(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]));
  }

  std::string InputPath(const std::string& name, const std::string& where) const {
    if (name.empty()) Fail(where, "file name is empty");
    if (name.find('\0') != std::string::npos) Fail(where, "file name holds a NUL byte");
    if (name[0] == '/' || baseDir_.empty()) return name;
    return baseDir_ + "/" + name;
  }

  std::shared_ptr<FontData> Font(const std::string& name, int face, const std::string& where) {
    std::string path = InputPath(name, where);
    auto key = std::make_pair(path, face);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    std::string error;
    auto font = LoadFont(path, face, &error);
    if (!font) Fail(where, error);
    fonts_[key] = font;
    return font;
  }

  std::shared_ptr<ImageData> Image(const std::string& name, const std::string& where) {
    std::string path = InputPath(name, where);
    auto it = images_.find(path);
    if (it != images_.end()) return it->second;
    std::string error;
    auto image = LoadImage(path, &error);
    if (!image) Fail(where, error);
    images_[path] = image;
    return image;
  }

  static std::string Short(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
  }

 private:
  std::string file_;
  std::string baseDir_;
  std::map<std::pair<std::string, int>, std::shared_ptr<FontData>> fonts_;
  std::map<std::string, std::shared_ptr<ImageData>> images_;
};

std::vector<PathCommand> ReadPath(Reader& r, const json& v, const std::string& where) {
  if (!v.is_array() || v.empty()) r.Fail(where, "must be a non-empty array of path commands");
  std::vector<PathCommand> out;
  bool open = false;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string at = where + "[" + std::to_string(i) + "]";
    const json& c = v[i];
    if (!c.is_object() || c.size() != 1) r.Fail(at, "must be an object with one command");
    const std::string name = c.begin().key();
    const json& arg = c.begin().value();
    PathCommand cmd;
    if (name == "move") {
      cmd.kind = PathCommand::kMove, cmd.values = r.Numbers(arg, at + ".move", 2, 2), open = true;
    } else if (name == "line" || name == "bezier") {
      cmd.kind = name == "line" ? PathCommand::kLine : PathCommand::kBezier;
      cmd.values = r.Numbers(arg, at + "." + name, 2, 200000);
      if (cmd.values.size() % 2) r.Fail(at + "." + name, "must hold x, y pairs");
      if (cmd.kind == PathCommand::kBezier && cmd.values.size() % 6) {
        r.Fail(at + ".bezier", "must hold three points for each curve");
      }
      if (!open && out.empty()) r.Fail(at, "a path must start with move, rect or ellipse");
      open = true;
    } else if (name == "close") {
      if (!arg.is_boolean() || !arg.get<bool>()) r.Fail(at + ".close", "must be true");
      if (out.empty()) r.Fail(at, "close without a figure");
      cmd.kind = PathCommand::kClose, open = false;
    } else if (name == "rect" || name == "ellipse") {
      cmd.kind = name == "rect" ? PathCommand::kRect : PathCommand::kEllipse;
      cmd.values = r.Numbers(arg, at + "." + name, 4, 4);
      open = false;
    } else {
      r.Fail(at, "unknown path command '" + name + "'");
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

MIX ReadMix(Reader& r, const json& op, const std::string& where) {
  if (!op.contains("mix")) return 0x0D0D;
  static const std::map<std::string, int> names = {
      {"black", R2_BLACK}, {"notmergepen", R2_NOTMERGEPEN}, {"masknotpen", R2_MASKNOTPEN},
      {"notcopypen", R2_NOTCOPYPEN}, {"maskpennot", R2_MASKPENNOT}, {"not", R2_NOT},
      {"xorpen", R2_XORPEN}, {"notmaskpen", R2_NOTMASKPEN}, {"maskpen", R2_MASKPEN},
      {"notxorpen", R2_NOTXORPEN}, {"nop", R2_NOP}, {"mergenotpen", R2_MERGENOTPEN},
      {"copypen", R2_COPYPEN}, {"mergepennot", R2_MERGEPENNOT}, {"mergepen", R2_MERGEPEN},
      {"white", R2_WHITE}};
  const json& v = op["mix"];
  if (v.is_string()) {
    auto it = names.find(v.get<std::string>());
    if (it == names.end()) r.Fail(where + ".mix", "unknown mix '" + v.get<std::string>() + "'");
    return static_cast<MIX>((it->second << 8) | it->second);
  }
  double d = r.Number(op, "mix", where, 0, 0x0101, 0x1010);
  MIX m = static_cast<MIX>(d);
  if ((m & 0xFF) < 1 || (m & 0xFF) > 16 || (m >> 8) < 1 || (m >> 8) > 16) r.Fail(where + ".mix", "not a valid MIX");
  return m;
}

ROP4 ReadRop(Reader& r, const json& op, const std::string& where) {
  if (!op.contains("rop")) return 0xCCCC;
  static const std::map<std::string, unsigned> names = {
      {"SRCCOPY", 0xCC}, {"SRCPAINT", 0xEE}, {"SRCAND", 0x88}, {"SRCINVERT", 0x66},
      {"SRCERASE", 0x44}, {"NOTSRCCOPY", 0x33}, {"NOTSRCERASE", 0x11}, {"MERGECOPY", 0xC0},
      {"MERGEPAINT", 0xBB}, {"PATCOPY", 0xF0}, {"PATPAINT", 0xFB}, {"PATINVERT", 0x5A},
      {"DSTINVERT", 0x55}, {"BLACKNESS", 0x00}, {"WHITENESS", 0xFF}};
  const json& v = op["rop"];
  if (v.is_string()) {
    auto it = names.find(v.get<std::string>());
    if (it == names.end()) r.Fail(where + ".rop", "unknown raster operation '" + v.get<std::string>() + "'");
    return (it->second << 8) | it->second;
  }
  double d = r.Number(op, "rop", where, 0, 0, 0xFFFF);
  if (d != std::floor(d)) r.Fail(where + ".rop", "must be a whole number");
  return static_cast<ROP4>(d);
}

BrushSpec ReadBrush(Reader& r, const json& v, const std::string& where) {
  BrushSpec b;
  if (v.is_string()) {
    json wrapped = {{"color", v}};
    b.color = r.Color(wrapped, "color", where, 0);
    return b;
  }
  r.Keys(v, where, {"color", "hatch", "background", "pattern", "bits", "bottom_up"});
  b.color = r.Color(v, "color", where, 0);
  if (v.contains("hatch")) {
    b.kind = BrushSpec::kHatch;
    const json& h = v["hatch"];
    static const std::map<std::string, int> names = {{"horizontal", 0}, {"vertical", 1}, {"fdiagonal", 2},
                                                     {"bdiagonal", 3}, {"cross", 4}, {"diagcross", 5}};
    if (h.is_string()) {
      auto it = names.find(h.get<std::string>());
      if (it == names.end()) r.Fail(where + ".hatch", "unknown hatch style");
      b.hatch = it->second;
    } else {
      double d = r.Number(v, "hatch", where, 0, 0, 5);
      if (d != std::floor(d)) r.Fail(where + ".hatch", "must be a whole number from 0 to 5");
      b.hatch = static_cast<int>(d);
    }
    b.background = r.Color(v, "background", where, 0xFFFFFF);
  } else if (v.contains("pattern")) {
    b.kind = BrushSpec::kPattern;
    b.pattern = r.Image(r.String(v, "pattern", where, true), where + ".pattern");
    b.patternBits = static_cast<int>(r.Number(v, "bits", where, b.pattern->naturalBits, 1, 32));
    b.patternTopDown = !r.Bool(v, "bottom_up", where, false);
    DibData check;
    std::string error;
    if (!MakeDib(*b.pattern, b.patternBits, true, &check, &error)) r.Fail(where, error);
  }
  return b;
}

ClipSpec ReadClip(Reader& r, const json& op, const std::string& where) {
  ClipSpec c;
  auto rect = [&](const json& v, const std::string& at) {
    auto n = r.Numbers(v, at, 4, 4);
    if (n[2] < 0 || n[3] < 0) r.Fail(at, "width and height must not be negative");
    return std::array<double, 4>{n[0], n[1], n[2], n[3]};
  };
  if (op.contains("rect")) {
    c.kind = ClipSpec::kRects;
    c.rects.push_back(rect(op["rect"], where + ".rect"));
  } else if (op.contains("rects")) {
    c.kind = ClipSpec::kRects;
    const json& list = op["rects"];
    if (!list.is_array() || list.empty() || list.size() > 10000) r.Fail(where + ".rects", "must be a list of rectangles");
    for (size_t i = 0; i < list.size(); ++i) c.rects.push_back(rect(list[i], where + ".rects[" + std::to_string(i) + "]"));
  } else if (op.contains("path")) {
    c.kind = ClipSpec::kPath;
    c.path = ReadPath(r, op["path"], where + ".path");
  }
  return c;
}

std::vector<double> ReadDash(Reader& r, const json& op, const std::string& where, bool* inWidths) {
  *inWidths = false;
  if (!op.contains("dash")) return {};
  const json& v = op["dash"];
  if (v.is_string()) {
    static const std::map<std::string, std::vector<double>> named = {
        {"solid", {}}, {"dash", {3, 1}}, {"dot", {1, 1}}, {"dashdot", {3, 1, 1, 1}},
        {"dashdotdot", {3, 1, 1, 1, 1, 1}}};
    auto it = named.find(v.get<std::string>());
    if (it == named.end()) r.Fail(where + ".dash", "unknown dash style");
    *inWidths = true;
    return it->second;
  }
  auto d = r.Numbers(v, where + ".dash", 1, 16);
  for (double x : d) {
    if (x <= 0) r.Fail(where + ".dash", "lengths must be positive");
  }
  return d;
}

void ReadImageFields(Reader& r, const json& op, const std::string& where, Operation* o, bool required) {
  if (!op.contains("image")) {
    if (required) r.Fail(where, "'image' is missing");
    return;
  }
  o->image = r.Image(r.String(op, "image", where, true), where + ".image");
  double bits = r.Number(op, "bits", where, o->image->naturalBits, 1, 32);
  o->bits = static_cast<int>(bits);
  o->topDown = !r.Bool(op, "bottom_up", where, false);
  DibData check;
  std::string error;
  if (!MakeDib(*o->image, o->bits, true, &check, &error)) r.Fail(where + ".bits", error);
  o->src = {0, 0, o->image->width, o->image->height};
  if (op.contains("src")) {
    auto s = r.Numbers(op["src"], where + ".src", 4, 4);
    for (double d : s) {
      if (d != std::floor(d)) r.Fail(where + ".src", "must hold whole pixels");
    }
    if (s[0] < 0 || s[1] < 0 || s[2] < 1 || s[3] < 1 || s[0] + s[2] > o->image->width ||
        s[1] + s[3] > o->image->height) {
      r.Fail(where + ".src", "must lie inside the image (" + std::to_string(o->image->width) + " x " +
                                 std::to_string(o->image->height) + ")");
    }
    o->src = {static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]), static_cast<int>(s[3])};
  }
}

Operation ReadOperation(Reader& r, const json& op, const std::string& where) {
  if (!op.is_object()) r.Fail(where, "must be an object");
  Operation o;
  o.where = where;
  const std::string kind = r.String(op, "op", where, true);
  if (kind == "text") {
    r.Keys(op, where, {"op", "font", "face", "size", "x", "y", "color", "text", "glyphs", "bold", "italic",
                       "vertical", "angle", "width_scale", "clip_note", "bad_transform"});
    o.kind = Operation::kText;
    double face = r.Number(op, "face", where, 0, 0, 1000);
    o.font = r.Font(r.String(op, "font", where, true), static_cast<int>(face), where + ".font");
    o.size = r.Number(op, "size", where, 12, 0.1, 10000);
    o.x = r.Number(op, "x", where, 0);
    o.y = r.Number(op, "y", where, 0);
    o.color = r.Color(op, "color", where, 0);
    o.bold = r.Bool(op, "bold", where, false);
    o.italic = r.Bool(op, "italic", where, false);
    o.vertical = r.Bool(op, "vertical", where, false);
    o.angle = r.Number(op, "angle", where, 0, -3600, 3600);
    o.widthScale = r.Number(op, "width_scale", where, 1, 0.01, 100);
    o.badTransform = r.Bool(op, "bad_transform", where, false);
    if (op.contains("glyphs")) {
      if (op.contains("text")) r.Fail(where, "give either 'text' or 'glyphs'");
      auto g = r.Numbers(op["glyphs"], where + ".glyphs", 1, 100000);
      o.glyphIndex = true;
      for (double d : g) {
        if (d != std::floor(d) || d < 0 || d >= o.font->glyphCount) {
          r.Fail(where + ".glyphs", "glyph indexes must be whole numbers below " + std::to_string(o.font->glyphCount));
        }
        o.glyphs.push_back(static_cast<uint16_t>(d));
        o.text += static_cast<char16_t>(d);
        o.advances.push_back(o.font->AdvanceOf(static_cast<uint16_t>(d)));
      }
    } else {
      const std::string utf8 = r.String(op, "text", where, true);
      if (utf8.empty() || utf8.size() > 100000) r.Fail(where + ".text", "must hold 1 to 100000 bytes");
      o.text = ztp_platform::Utf8ToWide(utf8);
      for (size_t i = 0; i < o.text.size(); ++i) {
        char16_t u = o.text[i];
        uint32_t cp = u;
        bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < o.text.size() && o.text[i + 1] >= 0xDC00 &&
                    o.text[i + 1] <= 0xDFFF;
        if (pair) cp = 0x10000 + ((u - 0xD800) << 10) + (o.text[i + 1] - 0xDC00);
        uint16_t g = o.font->GlyphOf(cp);
        o.glyphs.push_back(g);
        o.advances.push_back(o.font->AdvanceOf(g));
        if (pair) {
          // The low surrogate keeps its place with no glyph and no advance.
          o.glyphs.push_back(0);
          o.advances.push_back(0);
          ++i;
        }
      }
    }
  } else if (kind == "stroke") {
    r.Keys(op, where, {"op", "path", "width", "cosmetic", "color", "join", "cap", "miter_limit", "dash", "mix"});
    o.kind = Operation::kStroke;
    if (!op.contains("path")) r.Fail(where, "'path' is missing");
    o.path = ReadPath(r, op["path"], where + ".path");
    o.cosmetic = r.Bool(op, "cosmetic", where, false);
    o.width = r.Number(op, "width", where, 1, 0, 10000);
    o.color = r.Color(op, "color", where, 0);
    o.miterLimit = r.Number(op, "miter_limit", where, 10, 1, 1000);
    static const std::map<std::string, ULONG> joins = {{"round", JOIN_ROUND}, {"bevel", JOIN_BEVEL}, {"miter", JOIN_MITER}};
    static const std::map<std::string, ULONG> caps = {{"round", ENDCAP_ROUND}, {"square", ENDCAP_SQUARE}, {"butt", ENDCAP_BUTT}};
    std::string join = r.String(op, "join", where, false, "miter");
    std::string cap = r.String(op, "cap", where, false, "butt");
    if (!joins.count(join)) r.Fail(where + ".join", "must be round, bevel or miter");
    if (!caps.count(cap)) r.Fail(where + ".cap", "must be round, square or butt");
    o.join = joins.at(join);
    o.cap = caps.at(cap);
    o.dash = ReadDash(r, op, where, &o.dashInWidths);
    o.mix = ReadMix(r, op, where);
  } else if (kind == "fill") {
    r.Keys(op, where, {"op", "path", "brush", "rule", "mix"});
    o.kind = Operation::kFill;
    if (!op.contains("path")) r.Fail(where, "'path' is missing");
    o.path = ReadPath(r, op["path"], where + ".path");
    o.brush = op.contains("brush") ? ReadBrush(r, op["brush"], where + ".brush") : BrushSpec{};
    o.hasBrush = true;
    std::string rule = r.String(op, "rule", where, false, "alternate");
    if (rule != "alternate" && rule != "winding") r.Fail(where + ".rule", "must be alternate or winding");
    o.winding = rule == "winding";
    o.mix = ReadMix(r, op, where);
  } else if (kind == "clip") {
    r.Keys(op, where, {"op", "rect", "rects", "path"});
    o.kind = Operation::kClip;
    o.clip = ReadClip(r, op, where);
  } else if (kind == "bitblt" || kind == "stretchblt" || kind == "copybits") {
    o.kind = kind == "bitblt" ? Operation::kBitBlt : kind == "stretchblt" ? Operation::kStretchBlt : Operation::kCopyBits;
    if (o.kind == Operation::kBitBlt) {
      r.Keys(op, where, {"op", "image", "bits", "bottom_up", "src", "dest", "rect", "rop", "brush"});
      o.rop = ReadRop(r, op, where);
      const bool usesSource = (((o.rop >> 2) ^ o.rop) & 0x3333) != 0;
      ReadImageFields(r, op, where, &o, usesSource);
      if (op.contains("brush")) {
        o.brush = ReadBrush(r, op["brush"], where + ".brush");
        o.hasBrush = true;
      }
    } else {
      r.Keys(op, where, {"op", "image", "bits", "bottom_up", "src", "dest", "mode"});
      ReadImageFields(r, op, where, &o, true);
      if (o.kind == Operation::kStretchBlt) {
        double mode = r.Number(op, "mode", where, COLORONCOLOR, 1, 4);
        o.stretchMode = static_cast<ULONG>(mode);
      }
    }
    if (op.contains("rect")) {
      auto d = r.Numbers(op["rect"], where + ".rect", 4, 4);
      o.dest = {d[0], d[1], d[2], d[3]};
      o.destSized = true;
    } else if (op.contains("dest")) {
      auto d = r.Numbers(op["dest"], where + ".dest", o.kind == Operation::kStretchBlt ? 4 : 2, 4);
      if (d.size() == 3) r.Fail(where + ".dest", "must be [x, y] or [x, y, width, height]");
      o.dest = {d[0], d[1], d.size() == 4 ? d[2] : 0, d.size() == 4 ? d[3] : 0};
      o.destSized = d.size() == 4;
    } else {
      r.Fail(where, "'dest' is missing");
    }
    if (!o.image && !o.destSized) r.Fail(where, "a transfer without an image needs 'rect' [x, y, width, height]");
  } else {
    r.Fail(where + ".op", "unknown operation '" + kind + "'");
  }
  return o;
}

void ReadDevmode(Reader& r, const json& v, DEVMODEW* dm) {
  const std::string where = "devmode";
  r.Keys(v, where, {"paper", "paper_mm", "orientation", "scale", "resolution", "copies", "color"});
  if (v.contains("paper")) {
    double p = r.Number(v, "paper", where, 9, 1, 32767);
    if (p != std::floor(p)) r.Fail(where + ".paper", "must be a DMPAPER number");
    dm->dmPaperSize = static_cast<short>(p);
    dm->dmFields |= DM_PAPERSIZE;
  }
  if (v.contains("paper_mm")) {
    auto mm = r.Numbers(v["paper_mm"], where + ".paper_mm", 2, 2);
    for (double d : mm) {
      if (d < 1 || d > 3276) r.Fail(where + ".paper_mm", "sides must lie between 1 and 3276 mm");
    }
    dm->dmPaperWidth = static_cast<short>(std::lround(mm[0] * 10));
    dm->dmPaperLength = static_cast<short>(std::lround(mm[1] * 10));
    dm->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
  }
  if (v.contains("orientation")) {
    std::string o = r.String(v, "orientation", where, true);
    if (o != "portrait" && o != "landscape") r.Fail(where + ".orientation", "must be portrait or landscape");
    dm->dmOrientation = o == "portrait" ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
    dm->dmFields |= DM_ORIENTATION;
  }
  if (v.contains("scale")) {
    dm->dmScale = static_cast<short>(r.Number(v, "scale", where, 100, 1, 1000));
    dm->dmFields |= DM_SCALE;
  }
  if (v.contains("copies")) {
    dm->dmCopies = static_cast<short>(r.Number(v, "copies", where, 1, 1, 999));
    dm->dmFields |= DM_COPIES;
  }
  if (v.contains("color")) {
    dm->dmColor = r.Bool(v, "color", where, true) ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    dm->dmFields |= DM_COLOR;
  }
  if (v.contains("resolution")) {
    const json& res = v["resolution"];
    std::vector<double> d = res.is_array() ? r.Numbers(res, where + ".resolution", 1, 2)
                                           : std::vector<double>{r.Number(v, "resolution", where, 96, 1, 4800)};
    for (double x : d) {
      if (x < 1 || x > 4800 || x != std::floor(x)) r.Fail(where + ".resolution", "must be whole dots per inch from 1 to 4800");
    }
    dm->dmPrintQuality = static_cast<short>(d[0]);
    dm->dmFields |= DM_PRINTQUALITY;
    if (d.size() == 2) {
      dm->dmYResolution = static_cast<short>(d[1]);
      dm->dmFields |= DM_YRESOLUTION;
    }
  }
}

}  // namespace

Job ParseJob(const std::string& text, const std::string& file, const std::string& baseDir) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    // Line and column of the byte where parsing stopped.
    size_t line = 1, column = 1;
    for (size_t i = 0; i + 1 < e.byte && i < text.size(); ++i) {
      if (text[i] == '\n') ++line, column = 1;
      else ++column;
    }
    std::string what = e.what();
    auto colon = what.find("syntax error");
    throw JobError(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                   (colon != std::string::npos ? what.substr(colon) : std::string("not valid JSON")));
  }
  Reader r(file, baseDir);
  Job job;
  job.file = file;
  r.Keys(root, "", {"document", "units", "devmode", "pages"});
  job.devmode.dmSpecVersion = DM_SPECVERSION;
  job.devmode.dmSize = sizeof(DEVMODEW);
  const char16_t device[] = u"ztp PDF";
  std::memcpy(job.devmode.dmDeviceName, device, sizeof device);
  if (root.contains("document")) {
    std::string doc = r.String(root, "document", "", true);
    if (doc.size() > 1000) r.Fail("document", "is longer than 1000 bytes");
    job.document = ztp_platform::Utf8ToWide(doc);
  }
  std::string units = r.String(root, "units", "", false, "pt");
  static const std::map<std::string, double> perInch = {{"pt", 72}, {"px", 0}, {"mm", 25.4}, {"in", 1}};
  if (!perInch.count(units)) r.Fail("units", "must be pt, px, mm or in");
  job.unitsPerInch = perInch.at(units);
  if (root.contains("devmode")) ReadDevmode(r, root["devmode"], &job.devmode);
  if (!root.contains("pages")) r.Fail("", "'pages' is missing");
  const json& pages = root["pages"];
  if (!pages.is_array()) r.Fail("pages", "must be an array");
  if (pages.size() > 10000) r.Fail("pages", "more than 10000 pages");
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::string at = "pages[" + std::to_string(p) + "]";
    const json& page = pages[p];
    r.Keys(page, at, {"ops"});
    Page out;
    if (page.contains("ops")) {
      const json& ops = page["ops"];
      if (!ops.is_array()) r.Fail(at + ".ops", "must be an array");
      for (size_t i = 0; i < ops.size(); ++i) {
        out.ops.push_back(ReadOperation(r, ops[i], at + ".ops[" + std::to_string(i) + "]"));
      }
    }
    job.pages.push_back(std::move(out));
  }
  return job;
}

Job ReadJob(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInputFile(path, 64u << 20, &bytes, &error)) throw JobError(error);
  std::string dir;
  auto slash = path.rfind('/');
  if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
  return ParseJob(std::string(bytes.begin(), bytes.end()), path, dir);
}

}  // namespace ztp_gdi
