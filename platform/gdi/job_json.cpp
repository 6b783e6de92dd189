#include "job_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "resources.h"
#include "ztp_platform_paths.h"

namespace ztp_gdi {

namespace {

// What a print job's values need, and a bound on the work a hostile text
// can ask for: nesting depth, members of one object (each new key is
// compared with those before it), digits of a number.
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxMembers = 64;
constexpr size_t kMaxNumberBytes = 400;

std::string Shown(int c) {
  if (c < 0) return "end of the text";
  if (c == 0) return "NUL byte";
  if (c < 0x20 || c >= 0x7F) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    return std::string("byte ") + hex;
  }
  return std::string("'") + static_cast<char>(c) + "'";
}

}  // namespace

// ---------------------------------------------------------------- values

void JsonArena::Clear() {
  nodes_.clear();
  children_.clear();
  bytes_.clear();
}

JsonValue JsonArena::Object(const std::vector<JsonValue>& members) {
  Node node;
  node.kind = JsonValue::kObject;
  node.first = static_cast<uint32_t>(children_.size());
  node.count = static_cast<uint32_t>(members.size());
  for (const JsonValue& m : members) children_.push_back(m.index_);
  nodes_.push_back(node);
  return JsonValue(this, static_cast<uint32_t>(nodes_.size() - 1));
}

// ---------------------------------------------------------------- reading

JsonReader::JsonReader(const InputFile* file, const std::string* text, uint64_t offset, size_t blockBytes)
    : file_(file), text_(text), blockBytes_(std::max<size_t>(blockBytes, 1)), base_(offset) {}

bool JsonReader::Fill() {
  if (atEnd_) return false;
  base_ += end_;
  pos_ = end_ = 0;
  if (!file_) {
    if (base_ < text_->size()) {
      data_ = text_->data() + base_;
      end_ = text_->size() - base_;
      return true;
    }
    atEnd_ = true;
    return false;
  }
  block_.resize(blockBytes_);
  data_ = block_.data();
  const long n = file_->ReadAt(base_, block_.data(), block_.size());
  if (n < 0) throw JsonFault{JsonFault::kRead, base_, "cannot read '" + file_->path() + "'"};
  if (n == 0) {
    atEnd_ = true;
    return false;
  }
  end_ = static_cast<size_t>(n);
  return true;
}

int JsonReader::Next() {
  if (pos_ == end_ && !Fill()) return -1;
  return static_cast<unsigned char>(data_[pos_++]);
}

int JsonReader::Peek() {
  for (;;) {
    if (pos_ == end_ && !Fill()) return -1;
    const char c = data_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return static_cast<unsigned char>(c);
    ++pos_;
  }
}

void JsonReader::Locate(const InputFile* file, const std::string* text, uint64_t offset, uint64_t* line,
                        uint64_t* column) {
  JsonReader reader(file, text);
  *line = *column = 1;
  try {
    for (uint64_t i = 0; i < offset; ++i) {
      const int c = reader.Next();
      if (c < 0) break;
      if (c == '\n') {
        ++*line;
        *column = 1;
      } else {
        ++*column;
      }
    }
  } catch (const JsonFault&) {
    // an unreadable file: as far as it was read
  }
}

void JsonReader::SkipByteOrderMark() {
  if (offset() != 0) return;
  char head[3] = {};
  const long n = file_ ? file_->ReadAt(0, head, sizeof head) : static_cast<long>(text_->copy(head, sizeof head));
  if (n == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) {
    base_ = 3;  // the next block begins after it
    pos_ = end_ = 0;
  }
}

int JsonReader::PeekValue() {
  const int c = Peek();
  if (c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' || (c >= '0' && c <= '9')) {
    return c;
  }
  Unexpected();
}

void JsonReader::Fail(uint64_t at, const std::string& what) const { throw JsonFault{JsonFault::kSyntax, at, what}; }

void JsonReader::Unexpected() {
  const uint64_t at = offset();
  Fail(at, "syntax error: unexpected " + Shown(Peek()));
}

void JsonReader::Expect(char c) {
  if (Peek() != static_cast<unsigned char>(c)) {
    const uint64_t at = offset();
    Fail(at, "syntax error: unexpected " + Shown(Peek()) + "; expected '" + c + "'");
  }
  Take();
}

// After a container's opening (first) or an item: false when the container
// ends here (its closing byte taken), true when an item follows.
bool JsonReader::NextItem(bool first, char close) {
  const int c = Peek();
  if (c == close) {
    Take();
    return false;
  }
  if (!first) {
    if (c != ',') {
      const uint64_t at = offset();
      Fail(at, "syntax error: unexpected " + Shown(c) + "; expected ',' or '" + close + "'");
    }
    Take();
  }
  return true;
}

bool JsonReader::NextMember(bool first, std::string* key, uint64_t* keyAt) {
  if (!NextItem(first, '}')) return false;
  const int c = Peek();
  *keyAt = offset();
  if (c != '"') Fail(*keyAt, "syntax error: unexpected " + Shown(c) + "; expected a field name");
  Take();
  key->clear();
  ReadString(key);
  Expect(':');
  return true;
}

bool JsonReader::NextElement(bool first) { return NextItem(first, ']'); }

void JsonReader::End() {
  const int c = Peek();
  if (c < 0) return;
  const uint64_t at = offset();
  if (c == 0) Fail(at, "a NUL byte; nothing may follow the JSON value");
  Fail(at, "syntax error: unexpected " + Shown(c) + "; nothing may follow the JSON value");
}

// The bytes of a string after its opening quote, up to and with its closing
// one, unescaped, appended to out.
void JsonReader::ReadString(std::string* out) {
  for (;;) {
    // A run of plain ASCII within the block at once.
    size_t run = pos_;
    while (run < end_) {
      const unsigned char c = static_cast<unsigned char>(data_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out->append(data_ + pos_, run - pos_);
    pos_ = run;
    const uint64_t at = offset();
    const int c = Next();
    if (c == '"') return;
    if (c < 0) Fail(at, "syntax error: the text ends inside a string");
    if (c < 0x20) Fail(at, "syntax error: " + Shown(c) + " inside a string");
    if (c >= 0x80) {
      ReadUtf8(c, out);
      continue;
    }
    if (c != '\\') {  // the run stopped at the block's end
      out->push_back(static_cast<char>(c));
      continue;
    }
    const int e = Next();
    switch (e) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        WCHAR units[2] = {static_cast<WCHAR>(ReadHex4()), 0};
        size_t count = 1;
        if (units[0] >= 0xDC00 && units[0] <= 0xDFFF) Fail(at, "syntax error: a lone low surrogate \\u escape");
        if (units[0] >= 0xD800 && units[0] <= 0xDBFF) {
          if (Next() != '\\' || Next() != 'u') Fail(at, "syntax error: a high surrogate \\u escape without its low one");
          units[1] = static_cast<WCHAR>(ReadHex4());
          if (units[1] < 0xDC00 || units[1] > 0xDFFF) Fail(at, "syntax error: a high surrogate \\u escape without its low one");
          count = 2;
        }
        out->append(ztp_platform::WideToUtf8(units, count));
        break;
      }
      default: Fail(at, "syntax error: an unknown escape in a string");
    }
  }
}

// A well-formed UTF-8 sequence after its lead byte (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF).
void JsonReader::ReadUtf8(int lead, std::string* out) {
  const uint64_t at = offset() - 1;
  int more;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    Fail(at, "syntax error: a string that is not UTF-8");
  }
  out->push_back(static_cast<char>(lead));
  for (int i = 0; i < more; ++i) {
    const int c = Next();
    if (c < static_cast<int>(i == 0 ? low : 0x80) || c > static_cast<int>(i == 0 ? high : 0xBF)) {
      Fail(at, "syntax error: a string that is not UTF-8");
    }
    out->push_back(static_cast<char>(c));
  }
}

unsigned JsonReader::ReadHex4() {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t at = offset();
    const int c = Next();
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) Fail(at, "syntax error: a \\u escape needs four hexadecimal digits");
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
double JsonReader::ReadNumber() {
  number_.clear();
  auto take = [&] {
    if (number_.size() == kMaxNumberBytes) Fail(offset(), "a number of more than 400 characters");
    number_.push_back(static_cast<char>(data_[pos_]));
    Take();
  };
  auto digits = [&] {
    if (pos_ == end_) Fill();
    if (pos_ == end_ || !(data_[pos_] >= '0' && data_[pos_] <= '9')) {
      const int c = pos_ == end_ ? -1 : static_cast<unsigned char>(data_[pos_]);
      Fail(offset(), "syntax error: unexpected " + Shown(c) + " in a number");
    }
    while ((pos_ < end_ || Fill()) && data_[pos_] >= '0' && data_[pos_] <= '9') take();
  };
  auto at = [&](char c) { return (pos_ < end_ || Fill()) && data_[pos_] == c; };
  if (at('-')) take();
  if (at('0')) {
    take();
  } else {
    digits();
  }
  if (at('.')) {
    take();
    digits();
  }
  if (at('e') || at('E')) {
    take();
    if (at('+') || at('-')) take();
    digits();
  }
  double value = 0;
  const auto result = std::from_chars(number_.data(), number_.data() + number_.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = std::strtod(number_.c_str(), nullptr);  // 0 for what is too small
    if (std::isinf(value)) Fail(offset() - 1, "number overflow parsing '" + number_ + "'");
  }
  return value;
}

void JsonReader::ReadLiteral(const char* word) {
  for (const char* p = word; *p; ++p) {
    const uint64_t at = offset();
    const int c = Next();
    if (c != static_cast<unsigned char>(*p)) Fail(at, "syntax error: unexpected " + Shown(c) + " in a literal");
  }
}

JsonValue JsonReader::ReadValue(JsonArena* arena, std::string_view key) {
  std::vector<Open>& open = open_;
  open.clear();
  pending_.clear();
  uint32_t root = 0;
  uint32_t keyFirst = static_cast<uint32_t>(arena->bytes_.size());
  uint32_t keyCount = static_cast<uint32_t>(key.size());
  arena->bytes_.append(key);
  auto close = [&] {
    const Open top = open.back();
    auto& node = arena->nodes_[top.node];
    node.first = static_cast<uint32_t>(arena->children_.size());
    node.count = static_cast<uint32_t>(pending_.size() - top.firstPending);
    arena->children_.insert(arena->children_.end(), pending_.begin() + static_cast<long>(top.firstPending),
                            pending_.end());
    pending_.resize(top.firstPending);
    open.pop_back();
  };
  // A member's key, checked against those before it, and its ':'.
  auto readKey = [&] {
    Peek();
    const uint64_t at = offset();
    if (Peek() != '"') Fail(at, "syntax error: unexpected " + Shown(Peek()) + "; expected a field name");
    Take();
    keyFirst = static_cast<uint32_t>(arena->bytes_.size());
    ReadString(&arena->bytes_);
    keyCount = static_cast<uint32_t>(arena->bytes_.size() - keyFirst);
    const std::string_view name = std::string_view(arena->bytes_).substr(keyFirst, keyCount);
    const size_t members = pending_.size() - open.back().firstPending;
    if (members == kMaxMembers) {
      throw JsonFault{JsonFault::kField, at, "more than " + std::to_string(kMaxMembers) + " fields"};
    }
    for (size_t i = open.back().firstPending; i < pending_.size(); ++i) {
      const auto& m = arena->nodes_[pending_[i]];
      if (std::string_view(arena->bytes_).substr(m.keyFirst, m.keyCount) == name) {
        throw JsonFault{JsonFault::kField, at, "field '" + std::string(name) + "' is given twice"};
      }
    }
    Expect(':');
  };
  for (;;) {
    // A value.
    const int c = Peek();
    JsonArena::Node node;
    node.keyFirst = keyFirst;
    node.keyCount = keyCount;
    bool container = false;
    switch (c) {
      case '{': node.kind = JsonValue::kObject, container = true, Take(); break;
      case '[': node.kind = JsonValue::kArray, container = true, Take(); break;
      case '"':
        Take();
        node.kind = JsonValue::kString;
        node.first = static_cast<uint32_t>(arena->bytes_.size());
        ReadString(&arena->bytes_);
        node.count = static_cast<uint32_t>(arena->bytes_.size() - node.first);
        break;
      case 't': ReadLiteral("true"), node.kind = JsonValue::kTrue; break;
      case 'f': ReadLiteral("false"), node.kind = JsonValue::kFalse; break;
      case 'n': ReadLiteral("null"), node.kind = JsonValue::kNull; break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          node.kind = JsonValue::kNumber;
          node.number = ReadNumber();
        } else {
          Unexpected();
        }
    }
    if (arena->nodes_.size() >= UINT32_MAX || arena->bytes_.size() >= UINT32_MAX) {
      throw JsonFault{JsonFault::kField, offset(), "a value of more than 4 GiB"};
    }
    const uint32_t index = static_cast<uint32_t>(arena->nodes_.size());
    arena->nodes_.push_back(node);
    if (open.empty()) {
      root = index;
    } else {
      pending_.push_back(index);
    }
    if (container) {
      if (open.size() == kMaxDepth) Fail(offset() - 1, "values nested more than 64 deep");
      open.push_back(Open{index, pending_.size()});
      const bool object = node.kind == JsonValue::kObject;
      if (!NextItem(true, object ? '}' : ']')) {
        close();
      } else {
        keyCount = 0;
        if (object) readKey();
        continue;
      }
    }
    // After a value: close what ends here; find the next value.
    for (;;) {
      if (open.empty()) return JsonValue(arena, root);
      const bool object = arena->nodes_[open.back().node].kind == JsonValue::kObject;
      if (!NextItem(false, object ? '}' : ']')) {
        close();
        continue;
      }
      keyCount = 0;
      if (object) readKey();
      break;
    }
  }
}

}  // namespace ztp_gdi
