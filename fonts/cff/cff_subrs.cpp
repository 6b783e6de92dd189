#include "fonts/cff/cff_subrs.h"

#include <algorithm>
#include <vector>

#include "fonts/cff/cff_index.h"

namespace sfntly::cff {

namespace {

constexpr int32_t kMaxCallDepth = 10;
// Bytes walked for one subset at most (loops through subroutines that call
// each other are cut by the depth limit; this bounds the work they cause).
constexpr int64_t kMaxWalk = int64_t{1} << 28;

int32_t Bias(int32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }
int32_t CountClassStart(int32_t count) { return count < 1240 ? 0 : count < 33900 ? 1240 : 33900; }

// Type 2 charstring operators the walk looks at.
enum : int32_t {
  kHstem = 1, kVstem = 3, kCallSubr = 10, kReturn = 11, kEscape = 12, kEndChar = 14,
  kHstemHm = 18, kHintMask = 19, kCntrMask = 20, kShortInt = 28, kCallGSubr = 29, kVstemHm = 23,
  kFixed = 255,
};

class Walker {
 public:
  Walker(const CffIndexView& global, CffUsedSubrs* used) : global_(global), used_(used) {}

  // Walks one glyph with the local subroutines of its Font DICT.
  bool WalkGlyph(ReadableFontData* charString, const CffIndexView* local, int32_t fd) {
    local_ = local;
    localUsed_ = local ? &used_->local[fd] : nullptr;
    stack_.clear();
    stems_ = 0;
    ended_ = false;
    return Walk(charString, 0);
  }

 private:
  bool Call(const CffIndexView* view, std::set<int32_t>* used, int32_t depth) {
    if (!view || stack_.empty() || depth >= kMaxCallDepth) return false;
    const int64_t n = static_cast<int64_t>(stack_.back()) + Bias(view->count);
    stack_.pop_back();
    if (n < 0 || n >= view->count) return false;
    Ptr<ReadableFontData> subr = GetIndexElement(*view, static_cast<int32_t>(n));
    if (!subr) return false;
    used->insert(static_cast<int32_t>(n));
    return Walk(subr.get(), depth + 1);
  }

  bool Walk(ReadableFontData* code, int32_t depth) {
    const int32_t length = code->Length();
    walked_ += length;
    if (walked_ > kMaxWalk) return false;
    for (int32_t p = 0; p < length && !ended_;) {
      const int32_t b = code->ReadUByte(p);
      if (b >= 32 || b == kShortInt) {
        int32_t value = 0;
        if (b <= 246 && b != kShortInt) {
          value = b - 139, p += 1;
        } else if (b <= 250 && b != kShortInt) {
          value = (b - 247) * 256 + code->ReadUByte(p + 1) + 108, p += 2;
        } else if (b <= 254 && b != kShortInt) {
          value = -(b - 251) * 256 - code->ReadUByte(p + 1) - 108, p += 2;
        } else if (b == kShortInt) {
          int16_t v = 0;
          if (!code->ReadShort(p + 1, &v)) return false;
          value = v, p += 3;
        } else {  // 16.16 fixed: never a subroutine number
          value = 0x7FFFFFFF, p += 5;
        }
        if (p > length) return false;
        stack_.push_back(value);
        if (stack_.size() > 513) return false;
        continue;
      }
      ++p;
      switch (b) {
        case kCallSubr:
          if (!Call(local_, localUsed_, depth)) return false;
          break;
        case kCallGSubr:
          if (!Call(&global_, &used_->global, depth)) return false;
          break;
        case kReturn:
          return depth > 0;
        case kEndChar:
          ended_ = true;
          return true;
        case kHstem: case kVstem: case kHstemHm: case kVstemHm:
          stems_ += static_cast<int32_t>(stack_.size() / 2);
          stack_.clear();
          break;
        case kHintMask: case kCntrMask:
          stems_ += static_cast<int32_t>(stack_.size() / 2);  // an implied vstem
          stack_.clear();
          p += (stems_ + 7) / 8;
          break;
        case kEscape: {
          const int32_t x = code->ReadUByte(p++);
          // Flex operators (34 to 37) only draw; the others compute.
          if (x < 34 || x > 37) return false;
          stack_.clear();
          break;
        }
        default:
          stack_.clear();
          break;
      }
    }
    return depth == 0 || ended_;
  }

  const CffIndexView& global_;
  CffUsedSubrs* used_;
  const CffIndexView* local_ = nullptr;
  std::set<int32_t>* localUsed_ = nullptr;
  std::vector<int32_t> stack_;
  int32_t stems_ = 0;
  bool ended_ = false;
  int64_t walked_ = 0;
};

}  // namespace

bool FindUsedSubrs(const Table& table, const std::set<int32_t>& glyphs, CffUsedSubrs* used) {
  auto* charStrings = table.GetEntry<CharStringsIndex>(kCharStringsKind);
  auto* global = table.GetEntry<GlobalSubrIndex>(kGlobalSubrIndexKind);
  if (!charStrings || !global || !used) return false;
  *used = CffUsedSubrs();

  // Local subroutines by Font DICT (-1: the Private DICT's).
  std::map<int32_t, CffIndexView> locals;
  if (auto* local = table.GetEntry<LocalSubrIndex>(kLocalSubrIndexKind)) locals[-1] = local->view();
  auto* select = table.GetEntry<FDSelect>(kFDSelectKind);
  if (auto* external = table.GetEntry<FDArrayExternalData>(kFDArrayExternalDataKind)) {
    for (size_t i = 0; i < external->records().size(); ++i) {
      if (ReadableFontData* subrs = external->records()[i].localSubrs.get()) {
        locals[static_cast<int32_t>(i)] = CffIndexView(subrs);
      }
    }
  }

  Walker walker(global->view(), used);
  for (int32_t g : glyphs) {
    Ptr<ReadableFontData> charString = charStrings->GetCharString(static_cast<uint16_t>(g));
    if (!charString) continue;
    const int32_t fd = select ? (g < static_cast<int32_t>(select->GetFdIndices().size())
                                     ? select->GetFdIndices()[static_cast<size_t>(g)] : 0)
                              : -1;
    auto it = locals.find(fd);
    if (!walker.WalkGlyph(charString.get(), it == locals.end() ? nullptr : &it->second, fd)) return false;
  }
  return true;
}

Ptr<ReadableFontData> KeepUsedSubrs(ReadableFontData* index, const std::set<int32_t>& used) {
  const CffIndexView view(index);
  if (!index || view.count == 0) return index;
  const int32_t count = std::max(CountClassStart(view.count), used.empty() ? 0 : *used.rbegin() + 1);
  Ptr<ReadableFontData> empty = WritableFontData::CreateWritableFontData(0).get();
  if (!empty) return nullptr;
  std::vector<Ptr<ReadableFontData>> elements(static_cast<size_t>(count), empty);
  int64_t kept = 0;
  for (int32_t n : used) {
    Ptr<ReadableFontData> subr = GetIndexElement(view, n);
    if (!subr) return nullptr;
    elements[static_cast<size_t>(n)] = subr;
    kept += subr->Length();
  }
  // Ghostscript reads no glyph of a font whose INDEX of subroutines holds
  // elements but no byte: the last one then is a bare return.
  if (count > 0 && kept == 0) {
    Ptr<WritableFontData> bareReturn = WritableFontData::CreateWritableFontData(1);
    if (!bareReturn || bareReturn->WriteByte(0, kReturn) != 1) return nullptr;
    elements.back() = Ptr<ReadableFontData>(bareReturn.get());
  }
  const int32_t size = ComputeIndexSize(elements, nullptr);
  Ptr<WritableFontData> out = size > 0 ? WritableFontData::CreateWritableFontData(size) : nullptr;
  if (!out || WriteIndex(elements, out.get(), 0) != size) return nullptr;
  return Ptr<ReadableFontData>(out.get());
}

}  // namespace sfntly::cff
