#include "fonts/cff/cff_subrs.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fonts/cff/cff_charstring.h"
#include "fonts/cff/cff_index.h"
#include "fonts/cff/cff_seac.h"

namespace sfntly::cff {

namespace {

// Bytes walked for one subset at most (loops through subroutines that call
// each other are cut by the depth limit; this bounds the work they cause).
constexpr int64_t kMaxWalk = int64_t{1} << 28;

int32_t CountClassStart(int32_t count) { return count < 1240 ? 0 : count < 33900 ? 1240 : 33900; }

// The SID of each code of the standard encoding (0: none). The standard
// strings are the first SIDs, so a code's glyph is the glyph of that SID.
constexpr uint8_t kStandardEncodingSids[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,
    17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,
    33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,
    49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,
    81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    0,   111, 112, 113, 114, 0,   115, 116, 117, 118, 119, 120, 121, 122, 0,   123,
    0,   124, 125, 126, 127, 128, 129, 130, 131, 0,   132, 133, 0,   134, 135, 136,
    137, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   138, 0,   139, 0,   0,   0,   0,   140, 141, 142, 143, 0,   0,   0,   0,
    0,   144, 0,   0,   0,   145, 0,   0,   146, 147, 148, 149, 0,   0,   0,   0,
};

// Whose code a charstring is, and what a call reaches: a glyph, the global
// subroutines, or the local subroutines of a Font DICT (-1: of the Private
// DICT).
constexpr int32_t kGlyphs = -3;
constexpr int32_t kGlobal = -2;

class Walker {
 public:
  explicit Walker(const Table& table) : table_(table) {
    charStrings_ = table.GetEntry<CharStringsIndex>(kCharStringsKind);
    if (auto* global = table.GetEntry<GlobalSubrIndex>(kGlobalSubrIndexKind)) locals_[kGlobal] = global->view();
    if (auto* local = table.GetEntry<LocalSubrIndex>(kLocalSubrIndexKind)) locals_[-1] = local->view();
    select_ = table.GetEntry<FDSelect>(kFDSelectKind);
    if (auto* external = table.GetEntry<FDArrayExternalData>(kFDArrayExternalDataKind)) {
      for (size_t i = 0; i < external->records().size(); ++i) {
        if (ReadableFontData* subrs = external->records()[i].localSubrs.get()) {
          locals_[static_cast<int32_t>(i)] = CffIndexView(subrs);
        }
      }
    }
  }

  // Walks one glyph with the local subroutines of its Font DICT; seac()
  // then holds the glyphs its seac names. False when the walk gives up.
  bool WalkGlyph(int32_t glyph) {
    seac_ = {-1, -1};
    if (!charStrings_) return false;
    const int32_t id = BufferOf(kGlyphs, glyph);
    if (id < 0) return true;  // no charstring: nothing to walk
    const auto& fds = select_ ? select_->GetFdIndices() : std::vector<uint8_t>();
    fd_ = !select_ ? -1 : glyph < static_cast<int32_t>(fds.size()) ? fds[static_cast<size_t>(glyph)] : 0;
    if (locals_.count(fd_)) used_.local[fd_];  // its INDEX is in use, if only for nothing
    stack_.clear();
    stems_ = 0;
    ended_ = false;
    return Walk(id, 0);
  }

  // The base and accent glyphs of the glyph walked last, -1 where its seac
  // names no glyph of the font (both when it has no seac).
  const std::array<int32_t, 2>& seac() const { return seac_; }
  const CffUsedSubrs& used() const { return used_; }

  // The renumbered subroutines and the charstrings whose calls changed;
  // false when the calls cannot be rewritten.
  bool Renumber(CffCharStringSubset* out) const {
    if (!rewritable_) return false;
    // New numbers: the most called (by call sites) first, then by old number.
    std::map<int32_t, std::map<int32_t, int32_t>> calls;  // target -> old -> call sites
    calls[kGlobal];
    for (const auto& [target, subrs] : used_.local) calls[target];
    for (const Buffer& buffer : buffers_) {
      for (const auto& edit : buffer.edits) ++calls[edit.second.target][edit.second.subr];
    }
    std::map<int32_t, std::unordered_map<int32_t, int32_t>> newNumbers;  // target -> old -> operand
    std::map<int32_t, std::vector<int32_t>> order;                       // target -> old numbers
    for (const auto& [target, counts] : calls) {
      std::vector<std::pair<int32_t, int32_t>> ranked(counts.begin(), counts.end());
      std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
      });
      const int32_t bias = SubrBias(ranked.size());
      order[target];
      for (size_t i = 0; i < ranked.size(); ++i) {
        newNumbers[target][ranked[i].first] = static_cast<int32_t>(i) - bias;
        order[target].push_back(ranked[i].first);
      }
    }
    auto rewrite = [&](const Buffer& buffer) -> Ptr<ReadableFontData> {
      if (buffer.edits.empty()) return buffer.source;
      std::vector<uint8_t> bytes;
      bytes.reserve(buffer.bytes.size() + 2 * buffer.edits.size());
      int32_t at = 0;
      for (const auto& [start, edit] : buffer.edits) {
        if (start < at) return nullptr;
        bytes.insert(bytes.end(), buffer.bytes.begin() + at, buffer.bytes.begin() + start);
        PutCharStringInteger(newNumbers[edit.target][edit.subr], &bytes);
        at = edit.end;
      }
      bytes.insert(bytes.end(), buffer.bytes.begin() + at, buffer.bytes.end());
      return Ptr<ReadableFontData>(
          WritableFontData::CreateWritableFontData(bytes.data(), static_cast<int32_t>(bytes.size())).get());
    };

    for (const Buffer& buffer : buffers_) {
      if (buffer.target != kGlyphs || buffer.edits.empty()) continue;
      Ptr<ReadableFontData> bytes = rewrite(buffer);
      if (!bytes) return false;
      out->charStrings[buffer.number] = bytes;
    }
    for (const auto& [target, numbers] : order) {
      std::vector<Ptr<ReadableFontData>> elements;
      for (int32_t n : numbers) {
        auto it = bufferIds_.find(Key(target, n));
        Ptr<ReadableFontData> bytes = it == bufferIds_.end() ? nullptr : rewrite(buffers_[it->second]);
        if (!bytes) return false;
        elements.push_back(bytes);
      }
      if (elements.empty() && target != kGlobal) {
        const uint8_t bareReturn = kReturn;
        elements.push_back(Ptr<ReadableFontData>(WritableFontData::CreateWritableFontData(&bareReturn, 1).get()));
      }
      Ptr<ReadableFontData> index = BuildIndex(elements);
      if (!index) return false;
      (target == kGlobal ? out->globalSubrs : out->localSubrs[target]) = index;
    }
    return true;
  }

 private:
  struct Operand {
    int32_t value;
    int32_t start, end;  // its bytes in the buffer
    int32_t buffer;
  };
  struct Call {
    int32_t end;  // of the number's bytes
    int32_t target;
    int32_t subr;
  };
  // One charstring or subroutine, copied once, with what the walks found in
  // it: the call numbers by their first byte and the hintmask lengths.
  struct Buffer {
    int32_t target;
    int32_t number;
    Ptr<ReadableFontData> source;
    std::vector<uint8_t> bytes;
    std::map<int32_t, Call> edits;
    std::map<int32_t, int32_t> masks;
  };

  static uint64_t Key(int32_t target, int32_t n) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(target + 3)) << 32) | static_cast<uint32_t>(n);
  }

  // The buffer of a glyph or subroutine, loaded on first use; -1 when the
  // font does not hold it.
  int32_t BufferOf(int32_t target, int32_t n) {
    auto [it, inserted] = bufferIds_.try_emplace(Key(target, n), -1);
    if (!inserted) return it->second;
    Ptr<ReadableFontData> data;
    if (target == kGlyphs) {
      if (n >= 0 && n <= 0xFFFF) data = charStrings_->GetCharString(static_cast<uint16_t>(n));
    } else if (auto view = locals_.find(target); view != locals_.end()) {
      data = GetIndexElement(view->second, n);
    }
    if (!data) return -1;
    Buffer& buffer = buffers_.emplace_back();
    buffer.target = target;
    buffer.number = n;
    buffer.source = data;
    buffer.bytes.resize(static_cast<size_t>(data->Length()));
    if (data->ReadBytes(0, buffer.bytes.data(), data->Length()) != data->Length()) return -1;
    it->second = static_cast<int32_t>(buffers_.size() - 1);
    return it->second;
  }

  bool CallSubr(int32_t target, int32_t caller, int32_t depth) {
    auto view = locals_.find(target);
    if (view == locals_.end() || stack_.empty() || depth >= kMaxCallDepth) return false;
    const Operand number = stack_.back();
    stack_.pop_back();
    const int64_t n = static_cast<int64_t>(number.value) + SubrBias(view->second.count);
    if (n < 0 || n >= view->second.count) return false;
    const int32_t subr = static_cast<int32_t>(n);
    (target == kGlobal ? used_.global : used_.local[target]).insert(subr);
    if (number.buffer != caller) {
      rewritable_ = false;
    } else {
      auto [it, inserted] = buffers_[caller].edits.try_emplace(number.start, Call{number.end, target, subr});
      if (!inserted && (it->second.end != number.end || it->second.target != target || it->second.subr != subr)) {
        rewritable_ = false;
      }
    }
    const int32_t id = BufferOf(target, subr);
    return id >= 0 && Walk(id, depth + 1);
  }

  void Seac() {
    const int32_t codes[2] = {stack_[stack_.size() - 2].value, stack_[stack_.size() - 1].value};
    for (int i = 0; i < 2; ++i) {
      const int32_t code = codes[i];
      if (code < 0 || code > 255 || kStandardEncodingSids[code] == 0) continue;
      const int32_t glyph = GlyphOfSid(kStandardEncodingSids[code]);
      if (glyph > 0) seac_[i] = glyph;
    }
  }

  int32_t GlyphOfSid(uint16_t sid) {
    if (!sidGlyphs_) {
      sidGlyphs_.emplace();
      if (auto* charset = table_.GetEntry<Charsets>(kCharsetsKind)) {
        const auto& sids = charset->GetSids();
        for (size_t g = sids.size(); g-- > 0;) (*sidGlyphs_)[sids[g]] = static_cast<int32_t>(g);
      } else {
        // No charset: ISOAdobe, whose glyph g has SID g.
        for (int32_t g = 0; g < std::min<int32_t>(table_.glyph_count(), 229); ++g) {
          (*sidGlyphs_)[static_cast<uint16_t>(g)] = g;
        }
      }
    }
    auto it = sidGlyphs_->find(sid);
    return it == sidGlyphs_->end() ? -1 : it->second;
  }

  bool Walk(int32_t id, int32_t depth) {
    const std::vector<uint8_t>& code = buffers_[id].bytes;
    const int32_t length = static_cast<int32_t>(code.size());
    walked_ += length;
    if (walked_ > kMaxWalk) return false;
    for (int32_t p = 0; p < length && !ended_;) {
      const int32_t b = code[static_cast<size_t>(p)];
      auto at = [&](int32_t i) { return i < length ? code[static_cast<size_t>(i)] : 0; };
      if (b >= 32 || b == kShortInt) {
        const int32_t start = p;
        int32_t fixed = 0;
        if (!ReadCharStringOperand(code.data(), length, &p, &fixed)) return false;
        // A 16.16 operand is never a subroutine number.
        const int32_t value = b == kFixed ? 0x7FFFFFFF : fixed >> 16;
        stack_.push_back(Operand{value, start, p, id});
        if (stack_.size() > 513) return false;
        continue;
      }
      ++p;
      switch (b) {
        case kCallSubr:
          if (!CallSubr(fd_, id, depth)) return false;
          break;
        case kCallGSubr:
          if (!CallSubr(kGlobal, id, depth)) return false;
          break;
        case kReturn:
          return depth > 0;
        case kEndChar:
          if (!table_.cid_keyed() && (stack_.size() == 4 || stack_.size() == 5)) Seac();
          ended_ = true;
          return true;
        case kHstem: case kVstem: case kHstemHm: case kVstemHm:
          stems_ += static_cast<int32_t>(stack_.size() / 2);
          stack_.clear();
          break;
        case kHintMask: case kCntrMask: {
          stems_ += static_cast<int32_t>(stack_.size() / 2);  // an implied vstem
          stack_.clear();
          const int32_t bytes = (stems_ + 7) / 8;
          auto [it, inserted] = buffers_[id].masks.try_emplace(p, bytes);
          if (!inserted && it->second != bytes) rewritable_ = false;
          p += bytes;
          break;
        }
        case kEscape: {
          const int32_t x = at(p++);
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

  const Table& table_;
  CharStringsIndex* charStrings_ = nullptr;
  FDSelect* select_ = nullptr;
  std::map<int32_t, CffIndexView> locals_;  // kGlobal and the Local Subrs by Font DICT
  std::unordered_map<uint64_t, int32_t> bufferIds_;
  std::deque<Buffer> buffers_;
  std::optional<std::unordered_map<uint16_t, int32_t>> sidGlyphs_;
  CffUsedSubrs used_;
  bool rewritable_ = true;
  std::array<int32_t, 2> seac_ = {-1, -1};
  std::vector<Operand> stack_;
  int32_t fd_ = -1;
  int32_t stems_ = 0;
  bool ended_ = false;
  int64_t walked_ = 0;
};

}  // namespace

void SubsetCharStrings(const Table& table, std::set<int32_t>* glyphs, CffCharStringSubset* subset) {
  *subset = CffCharStringSubset();
  // Each seac is written as a plain outline where it can be; one that
  // cannot takes its base and accent glyphs into the subset, whose seacs are
  // walked in turn.
  std::map<int32_t, Ptr<ReadableFontData>> flattened;
  auto walker = std::make_unique<Walker>(table);
  bool complete = true;
  std::set<int32_t> pending = *glyphs;
  while (!pending.empty()) {
    std::set<int32_t> next;
    for (int32_t g : pending) {
      complete = walker->WalkGlyph(g) && complete;
      const auto [base, accent] = walker->seac();
      if (base < 0 && accent < 0) continue;
      if (base >= 0 && accent >= 0) {
        if (Ptr<ReadableFontData> outline = FlattenSeac(table, g, base, accent)) {
          flattened[g] = outline;
          continue;
        }
      }
      for (int32_t part : {base, accent}) {
        if (part >= 0 && glyphs->insert(part).second) next.insert(part);
      }
    }
    pending = std::move(next);
  }
  subset->charStrings = flattened;
  if (!flattened.empty()) {
    // The flattened glyphs call no subroutine: the others decide which stay.
    walker = std::make_unique<Walker>(table);
    complete = true;
    for (int32_t g : *glyphs) {
      if (!flattened.count(g)) complete = walker->WalkGlyph(g) && complete;
    }
  }
  if (!complete) return;
  subset->used = walker->used();
  subset->subrs = CffCharStringSubset::Subrs::kUsedSlots;
  CffCharStringSubset renumbered;
  if (walker->Renumber(&renumbered)) {
    subset->charStrings = std::move(renumbered.charStrings);
    subset->charStrings.insert(flattened.begin(), flattened.end());
    subset->globalSubrs = std::move(renumbered.globalSubrs);
    subset->localSubrs = std::move(renumbered.localSubrs);
    subset->subrs = CffCharStringSubset::Subrs::kRenumbered;
  }
}

bool FindUsedSubrs(const Table& table, const std::set<int32_t>& glyphs, CffUsedSubrs* used) {
  if (!used || !table.GetEntry(kCharStringsKind)) return false;
  Walker walker(table);
  for (int32_t g : glyphs) {
    if (!walker.WalkGlyph(g)) return false;
  }
  *used = walker.used();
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
  return BuildIndex(elements);
}

}  // namespace sfntly::cff
