// The JSON text of a print job, read as it streams: a reader that pulls the
// structure (objects member by member, arrays element by element) from a
// file read in blocks or from a text in memory, and builds single values
// (an operation, a setting) whole into an arena that the next value reuses.
// Nothing of the text is held beyond the value being built, so reading a
// job takes the memory of its largest value, whatever its length.
//
// The text must be strict JSON (RFC 8259) in UTF-8. Faults are thrown as
// JsonFault with the byte offset they lie at.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ztp_gdi {

class InputFile;
class JsonArena;

struct JsonFault {
  enum Kind {
    kSyntax,  // the text is not JSON: at offset
    kField,   // a value breaks a rule of its own (a field twice): name the value
    kRead,    // the file could not be read
  } kind = kSyntax;
  uint64_t offset = 0;  // of the offending byte (the text's length at its end)
  std::string what;
};

// One value, a handle into the arena that holds it; valid until the arena
// is cleared. A default value is absent (the member an object does not
// have), and null. Accessors of the wrong kind answer false, 0, an empty
// text or an absent value.
class JsonValue {
 public:
  enum Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

  JsonValue() = default;
  JsonValue(const JsonArena* arena, uint32_t index) : arena_(arena), index_(index) {}

  Kind kind() const;
  bool exists() const { return arena_ != nullptr; }
  bool is_boolean() const { return kind() == kFalse || kind() == kTrue; }
  bool is_number() const { return kind() == kNumber; }
  bool is_string() const { return kind() == kString; }
  bool is_array() const { return kind() == kArray; }
  bool is_object() const { return kind() == kObject; }

  bool boolean() const { return kind() == kTrue; }
  double number() const;
  std::string_view text() const;
  std::string string() const { return std::string(text()); }

  // Elements of an array, members of an object.
  size_t size() const;
  bool empty() const { return size() == 0; }
  JsonValue at(size_t i) const;
  std::string_view KeyAt(size_t i) const;  // of an object's member
  // An object's member by its key; absent when there is none.
  JsonValue operator[](std::string_view key) const;
  bool contains(std::string_view key) const { return (*this)[key].exists(); }

  // The elements (or the members' values) in order.
  class Iterator {
   public:
    Iterator(const JsonValue* value, size_t i) : value_(value), i_(i) {}
    JsonValue operator*() const { return value_->at(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const JsonValue* value_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  friend class JsonArena;
  const auto& node() const;
  const JsonArena* arena_ = nullptr;
  uint32_t index_ = 0;
};

// Where values are built: their nodes, the lists of their children and the
// bytes of their texts and keys.
class JsonArena {
 public:
  void Clear();
  // An object of the given values, each read with its key.
  JsonValue Object(const std::vector<JsonValue>& members);

 private:
  friend class JsonValue;
  friend class JsonReader;
  struct Node {
    JsonValue::Kind kind = JsonValue::kNull;
    uint32_t first = 0, count = 0;    // a text's bytes, or a container's children
    uint32_t keyFirst = 0, keyCount = 0;  // the key of an object's member
    double number = 0;
  };
  std::vector<Node> nodes_;
  std::vector<uint32_t> children_;
  std::string bytes_;
};

class JsonReader {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;

  // Reads file (from offset on, in blocks of blockBytes), or text when file
  // is null.
  JsonReader(const InputFile* file, const std::string* text, uint64_t offset = 0, size_t blockBytes = kBlockBytes);

  // At the text's start: skips a UTF-8 byte order mark.
  void SkipByteOrderMark();
  // The offset of the next byte to read.
  uint64_t offset() const { return base_ + pos_; }

  // Skips white space; the next byte (or -1 at the end) without taking it.
  int Peek();
  // Peek where a value must begin: a syntax error unless one does.
  int PeekValue();
  // Takes the byte Peek answered.
  void Take() { ++pos_; }

  // After an object's "{" (first) or a member: true at the next member,
  // with its key (and the key's offset) read up to its value, false when
  // the object has ended (its "}" taken).
  bool NextMember(bool first, std::string* key, uint64_t* keyAt);
  // After an array's "[" (first) or an element: true before the next
  // element, false when the array has ended (its "]" taken).
  bool NextElement(bool first);
  // Builds the next value whole in arena; key, when given, is its key as a
  // member of an object that the caller makes (JsonArena::Object).
  JsonValue ReadValue(JsonArena* arena, std::string_view key = {});
  // After the text's value: only white space may follow.
  void End();

  [[noreturn]] void Fail(uint64_t at, const std::string& what) const;

  // The line and column (from 1) of the byte at offset.
  static void Locate(const InputFile* file, const std::string* text, uint64_t offset, uint64_t* line,
                     uint64_t* column);

 private:
  bool Fill();
  bool NextItem(bool first, char close);
  int Next();  // the next byte taken, or -1 at the end
  void Expect(char c);
  [[noreturn]] void Unexpected();
  void ReadString(std::string* out);
  void ReadUtf8(int lead, std::string* out);
  unsigned ReadHex4();
  double ReadNumber();
  void ReadLiteral(const char* word);

  const InputFile* file_;
  const std::string* text_;
  size_t blockBytes_;
  std::vector<char> block_;
  const char* data_ = nullptr;
  uint64_t base_ = 0;  // offset of data_[0]
  size_t pos_ = 0, end_ = 0;
  bool atEnd_ = false;
  // The containers ReadValue has open, and their children so far.
  struct Open {
    uint32_t node;
    size_t firstPending;  // of its children in pending_
  };
  std::vector<Open> open_;
  std::vector<uint32_t> pending_;
  std::string number_;
};

inline const auto& JsonValue::node() const { return arena_->nodes_[index_]; }
inline JsonValue::Kind JsonValue::kind() const { return arena_ ? node().kind : kNull; }
inline double JsonValue::number() const { return kind() == kNumber ? node().number : 0; }

inline std::string_view JsonValue::text() const {
  if (kind() != kString) return {};
  return std::string_view(arena_->bytes_).substr(node().first, node().count);
}

inline size_t JsonValue::size() const {
  const Kind k = kind();
  return k == kArray || k == kObject ? node().count : 0;
}

inline JsonValue JsonValue::at(size_t i) const {
  if (i >= size()) return {};
  return JsonValue(arena_, arena_->children_[node().first + i]);
}

inline std::string_view JsonValue::KeyAt(size_t i) const {
  if (kind() != kObject || i >= size()) return {};
  const auto& member = arena_->nodes_[arena_->children_[node().first + i]];
  return std::string_view(arena_->bytes_).substr(member.keyFirst, member.keyCount);
}

inline JsonValue JsonValue::operator[](std::string_view key) const {
  const size_t n = size();
  if (kind() != kObject) return {};
  const uint32_t* children = arena_->children_.data() + node().first;
  for (size_t i = 0; i < n; ++i) {
    const auto& member = arena_->nodes_[children[i]];
    if (member.keyCount == key.size() && std::memcmp(arena_->bytes_.data() + member.keyFirst, key.data(), key.size()) == 0) {
      return JsonValue(arena_, children[i]);
    }
  }
  return {};
}

}  // namespace ztp_gdi
