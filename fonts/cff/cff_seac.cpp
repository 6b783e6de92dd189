#include "fonts/cff/cff_seac.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fonts/cff/cff_charstring.h"
#include "fonts/cff/cff_index.h"

namespace sfntly::cff {

namespace {

// The operand stack's depth in Type 2 charstrings.
constexpr size_t kMaxOperands = 48;
// Bytes read for one glyph at most (subroutines that call each other many
// times over are cut here).
constexpr int64_t kMaxRead = int64_t{1} << 22;

// A point in 16.16 fixed glyph units.
struct Point {
  int64_t x = 0, y = 0;
};

// One path segment: a moveto, a lineto or a curve (three points).
struct Segment {
  int32_t op;  // kRMoveTo, kRLineTo or kRRCurveTo
  std::array<Point, 3> points;
};

// What one charstring draws.
struct Drawing {
  std::vector<Segment> path;
  std::optional<int32_t> width;      // its width operand, as written
  std::vector<int32_t> seacOperands;  // adx ady bchar achar of its seac
};

// Reads a glyph's charstring into absolute segments, through its calls.
class OutlineReader {
 public:
  explicit OutlineReader(const Table& table) {
    if (auto* charStrings = table.GetEntry<CharStringsIndex>(kCharStringsKind)) charStrings_ = charStrings->view();
    if (auto* global = table.GetEntry<GlobalSubrIndex>(kGlobalSubrIndexKind)) global_ = global->view();
    if (auto* local = table.GetEntry<LocalSubrIndex>(kLocalSubrIndexKind)) local_ = local->view();
  }

  // Draws glyph with its origin at origin; false when it cannot be read.
  bool Read(int32_t glyph, Point origin, Drawing* drawing) {
    drawing_ = drawing;
    current_ = origin;
    stack_.clear();
    stems_ = 0;
    widthSeen_ = false;
    open_ = false;
    ended_ = false;
    read_ = 0;
    return Run(charStrings_, glyph, 0) && ended_;
  }

 private:
  bool Run(const CffIndexView& index, int32_t n, int32_t depth) {
    Ptr<ReadableFontData> data = GetIndexElement(index, n);
    if (!data) return false;
    std::vector<uint8_t> code(static_cast<size_t>(data->Length()));
    if (data->ReadBytes(0, code.data(), data->Length()) != data->Length()) return false;
    const int32_t length = static_cast<int32_t>(code.size());
    read_ += length;
    if (read_ > kMaxRead) return false;
    for (int32_t p = 0; p < length;) {
      const int32_t b = code[static_cast<size_t>(p)];
      if (b >= 32 || b == kShortInt) {
        int32_t value = 0;
        if (!ReadCharStringOperand(code.data(), length, &p, &value) || stack_.size() == kMaxOperands) return false;
        stack_.push_back(value);
        continue;
      }
      ++p;
      if (b == kCallSubr || b == kCallGSubr) {
        const CffIndexView& subrs = b == kCallSubr ? local_ : global_;
        if (stack_.empty() || depth >= kMaxCallDepth || (stack_.back() & 0xFFFF) != 0) return false;
        const int64_t subr = (stack_.back() >> 16) + int64_t{SubrBias(subrs.count)};
        stack_.pop_back();
        if (subr < 0 || subr >= subrs.count || !Run(subrs, static_cast<int32_t>(subr), depth + 1)) return false;
        if (ended_) return true;
        continue;
      }
      if (b == kReturn) return depth > 0;
      if (b == kEscape) {
        if (p >= length || !Escape(code[static_cast<size_t>(p++)])) return false;
      } else if (!Operator(b)) {
        return false;
      }
      if (ended_) return true;
      if (b == kHintMask || b == kCntrMask) {
        p += (stems_ + 7) / 8;
        if (p > length) return false;
      }
    }
    return depth > 0;
  }

  int64_t Arg(size_t i) const { return stack_[first_ + i]; }

  // The first operator that clears the stack may carry the width before
  // its own operands: takes it when there is one more operand than the
  // operator's own (hasWidth). Leaves the operator's operand count in
  // count_; false when a width comes after the first such operator.
  bool TakeWidth(bool hasWidth) {
    first_ = 0;
    if (hasWidth) {
      if (widthSeen_) return false;
      drawing_->width = stack_[0];
      first_ = 1;
    }
    widthSeen_ = true;
    count_ = stack_.size() - first_;
    return true;
  }

  bool Operator(int32_t op) {
    const size_t n = stack_.size();
    bool ok = true;
    switch (op) {
      case kHstem: case kVstem: case kHstemHm: case kVstemHm: case kHintMask: case kCntrMask:
        ok = TakeWidth(n % 2 == 1) && (count_ > 0 || op == kHintMask || op == kCntrMask);
        if (ok) stems_ += static_cast<int32_t>(count_ / 2);
        break;
      case kRMoveTo:
        ok = TakeWidth(n > 2) && count_ == 2 && MoveBy(Arg(0), Arg(1));
        break;
      case kHMoveTo:
      case kVMoveTo:
        ok = TakeWidth(n > 1) && count_ == 1 && (op == kHMoveTo ? MoveBy(Arg(0), 0) : MoveBy(0, Arg(0)));
        break;
      case kEndChar:
        ok = TakeWidth(n == 1 || n == 5) && (count_ == 0 || count_ == 4);
        for (size_t i = 0; ok && i < count_; ++i) drawing_->seacOperands.push_back(static_cast<int32_t>(Arg(i)));
        ended_ = true;
        break;
      default:
        first_ = 0;
        count_ = n;
        ok = widthSeen_ && open_ && Draw(op);
        break;
    }
    stack_.clear();
    return ok;
  }

  bool MoveBy(int64_t dx, int64_t dy) {
    current_.x += dx;
    current_.y += dy;
    drawing_->path.push_back(Segment{kRMoveTo, {current_}});
    open_ = true;
    return true;
  }

  void LineBy(int64_t dx, int64_t dy) {
    current_.x += dx;
    current_.y += dy;
    drawing_->path.push_back(Segment{kRLineTo, {current_}});
  }

  void CurveBy(int64_t dx1, int64_t dy1, int64_t dx2, int64_t dy2, int64_t dx3, int64_t dy3) {
    Segment curve{kRRCurveTo, {}};
    const int64_t d[6] = {dx1, dy1, dx2, dy2, dx3, dy3};
    for (int i = 0; i < 3; ++i) {
      current_.x += d[2 * i];
      current_.y += d[2 * i + 1];
      curve.points[static_cast<size_t>(i)] = current_;
    }
    drawing_->path.push_back(curve);
  }

  // The drawing operators, with count_ operands.
  bool Draw(int32_t op) {
    const size_t n = count_;
    switch (op) {
      case kRLineTo:
        if (n == 0 || n % 2 != 0) return false;
        for (size_t i = 0; i < n; i += 2) LineBy(Arg(i), Arg(i + 1));
        return true;
      case kHLineTo:
      case kVLineTo: {
        if (n == 0) return false;
        bool horizontal = op == kHLineTo;
        for (size_t i = 0; i < n; ++i, horizontal = !horizontal) {
          horizontal ? LineBy(Arg(i), 0) : LineBy(0, Arg(i));
        }
        return true;
      }
      case kRRCurveTo:
        if (n == 0 || n % 6 != 0) return false;
        for (size_t i = 0; i < n; i += 6) CurveBy(Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5));
        return true;
      case kHHCurveTo:
      case kVVCurveTo: {
        if (n < 4 || n % 4 > 1) return false;
        int64_t across = n % 4 == 1 ? Arg(0) : 0;  // dy1 of hhcurveto, dx1 of vvcurveto
        for (size_t i = n % 4; i < n; i += 4, across = 0) {
          if (op == kHHCurveTo) {
            CurveBy(Arg(i), across, Arg(i + 1), Arg(i + 2), Arg(i + 3), 0);
          } else {
            CurveBy(across, Arg(i), Arg(i + 1), Arg(i + 2), 0, Arg(i + 3));
          }
        }
        return true;
      }
      case kHVCurveTo:
      case kVHCurveTo: {
        if (n < 4 || n % 4 > 1) return false;
        bool horizontal = op == kHVCurveTo;
        for (size_t i = 0; i + 4 <= n; i += 4, horizontal = !horizontal) {
          const int64_t last = i + 5 == n ? Arg(i + 4) : 0;
          if (horizontal) {
            CurveBy(Arg(i), 0, Arg(i + 1), Arg(i + 2), last, Arg(i + 3));
          } else {
            CurveBy(0, Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), last);
          }
        }
        return true;
      }
      case kRCurveLine:
        if (n < 8 || (n - 2) % 6 != 0) return false;
        for (size_t i = 0; i + 2 < n; i += 6) CurveBy(Arg(i), Arg(i + 1), Arg(i + 2), Arg(i + 3), Arg(i + 4), Arg(i + 5));
        LineBy(Arg(n - 2), Arg(n - 1));
        return true;
      case kRLineCurve:
        if (n < 8 || (n - 6) % 2 != 0) return false;
        for (size_t i = 0; i + 6 < n; i += 2) LineBy(Arg(i), Arg(i + 1));
        CurveBy(Arg(n - 6), Arg(n - 5), Arg(n - 4), Arg(n - 3), Arg(n - 2), Arg(n - 1));
        return true;
      default:  // reserved
        return false;
    }
  }

  bool Escape(int32_t op) {
    const size_t n = stack_.size();
    first_ = 0;
    bool ok = widthSeen_ && open_;
    switch (op) {
      case kDotSection:
        ok = true;
        break;
      case kHFlex:
        ok = ok && n == 7;
        if (ok) {
          CurveBy(Arg(0), 0, Arg(1), Arg(2), Arg(3), 0);
          CurveBy(Arg(4), 0, Arg(5), -Arg(2), Arg(6), 0);
        }
        break;
      case kFlex:
        ok = ok && n == 13;  // the flex depth is not needed for the curves
        if (ok) {
          CurveBy(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5));
          CurveBy(Arg(6), Arg(7), Arg(8), Arg(9), Arg(10), Arg(11));
        }
        break;
      case kHFlex1:
        ok = ok && n == 9;
        if (ok) {
          CurveBy(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), 0);
          CurveBy(Arg(5), 0, Arg(6), Arg(7), Arg(8), -(Arg(1) + Arg(3) + Arg(7)));
        }
        break;
      case kFlex1:
        ok = ok && n == 11;
        if (ok) {
          int64_t dx = 0, dy = 0;
          for (size_t i = 0; i < 10; i += 2) dx += Arg(i), dy += Arg(i + 1);
          CurveBy(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5));
          if (std::llabs(dx) > std::llabs(dy)) {
            CurveBy(Arg(6), Arg(7), Arg(8), Arg(9), Arg(10), -dy);
          } else {
            CurveBy(Arg(6), Arg(7), Arg(8), Arg(9), -dx, Arg(10));
          }
        }
        break;
      default:  // arithmetic, storage and reserved operators
        ok = false;
        break;
    }
    stack_.clear();
    return ok;
  }

  CffIndexView charStrings_, global_, local_;
  Drawing* drawing_ = nullptr;
  std::vector<int32_t> stack_;
  size_t first_ = 0, count_ = 0;  // the current operator's operands
  Point current_;
  int32_t stems_ = 0;
  bool widthSeen_ = false, open_ = false, ended_ = false;
  int64_t read_ = 0;
};

// Appends the 16.16 value v in the shortest operand that holds it exactly;
// false when none does.
bool PutOperand(int64_t v, std::vector<uint8_t>* out) {
  if (v < INT32_MIN || v > INT32_MAX) return false;
  if ((v & 0xFFFF) == 0) {
    PutCharStringInteger(static_cast<int32_t>(v >> 16), out);
    return true;
  }
  const auto u = static_cast<uint32_t>(static_cast<int32_t>(v));
  out->insert(out->end(), {static_cast<uint8_t>(kFixed), static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                           static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
  return true;
}

// The path as a charstring: each run of lines or curves in one operator
// (as many as the operand stack holds), the width before the first.
Ptr<ReadableFontData> WriteOutline(const std::vector<Segment>& path, std::optional<int32_t> width) {
  std::vector<uint8_t> out;
  if (width && !PutOperand(*width, &out)) return nullptr;
  Point current;
  size_t operands = width ? 1 : 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const Segment& segment = path[i];
    const size_t points = segment.op == kRRCurveTo ? 3 : 1;
    for (size_t k = 0; k < points; ++k) {
      if (!PutOperand(segment.points[k].x - current.x, &out) || !PutOperand(segment.points[k].y - current.y, &out)) {
        return nullptr;
      }
      current = segment.points[k];
    }
    operands += 2 * points;
    const bool more = i + 1 < path.size() && segment.op != kRMoveTo && path[i + 1].op == segment.op &&
                      operands + 2 * points <= kMaxOperands;
    if (!more) {
      out.push_back(static_cast<uint8_t>(segment.op));
      operands = 0;
    }
  }
  out.push_back(static_cast<uint8_t>(kEndChar));
  return Ptr<ReadableFontData>(
      WritableFontData::CreateWritableFontData(out.data(), static_cast<int32_t>(out.size())).get());
}

}  // namespace

Ptr<ReadableFontData> FlattenSeac(const Table& table, int32_t glyph, int32_t base, int32_t accent) {
  if (table.cid_keyed()) return nullptr;
  OutlineReader reader(table);
  Drawing seac, baseDrawing, accentDrawing;
  if (!reader.Read(glyph, Point{}, &seac) || seac.seacOperands.size() != 4 || !seac.path.empty()) return nullptr;
  const Point at{seac.seacOperands[0], seac.seacOperands[1]};
  if (!reader.Read(base, Point{}, &baseDrawing) || !baseDrawing.seacOperands.empty()) return nullptr;
  if (!reader.Read(accent, at, &accentDrawing) || !accentDrawing.seacOperands.empty()) return nullptr;
  std::vector<Segment> path = std::move(baseDrawing.path);
  path.insert(path.end(), accentDrawing.path.begin(), accentDrawing.path.end());
  return WriteOutline(path, seac.width);
}

}  // namespace sfntly::cff
