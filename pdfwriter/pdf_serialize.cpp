#include "pdfwriter/pdf_serialize.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "pdfwriter/pdf_crypt.h"
#include "pdfwriter/pdf_stream.h"

namespace {

constexpr u32 kCopyPiece = 4096;
const char kStreamBegin[] = "\r\nstream\r\n";
const char kStreamEnd[] = "\r\nendstream";
const char kObjectEnd[] = "\rendobj\r";

void MarkIncomplete(bool* complete) {
  if (complete) *complete = false;
}

bool IsWritableInContainer(PdfObjectKind kind) {
  return kind >= kPdfBoolean && kind <= kPdfReference && kind != kPdfStream;
}

bool HasData(const CVL_PDFStreamEx_Data* stream) {
  return stream->source() == kPdfStreamFromStream ? stream->sourceStream != nullptr
                                                  : stream->buffer != nullptr;
}

// The number of data bytes the stream will write, through the filter when
// there is one; false when the data is too long for the filter's interface.
bool WrittenDataLength(const CVL_PDFStreamEx_Data* stream, IVL_Crypt* crypt, u64* length) {
  *length = 0;
  if (!HasData(stream)) return true;
  if (!crypt) {
    *length = stream->dataLength;
    return true;
  }
  if (stream->dataLength > UINT32_MAX) return false;
  *length = crypt->GetCryptedLength(static_cast<u32>(stream->dataLength));
  return true;
}

// The dictionary (with a /Length that tells the truth, also for a stream
// without data or without a dictionary of its own) and the "stream" keyword.
void WriteStreamHead(CVL_PDFStreamEx_Data* stream, u64 length, PdfTextStream& text,
                     IVL_Crypt* crypt, bool* complete) {
  if (stream->dictionary) {
    if (GetDictionaryInteger64(stream->dictionary, "Length", -1) != static_cast<i64>(length)) {
      SetDictionaryInteger64(&stream->dictionary, "Length", static_cast<i64>(length));
    }
    WritePdfDictionary(stream->dictionary, text, crypt, 0, complete);
  } else {
    text.Append("<</Length ");
    WritePdfInteger(text, static_cast<i64>(length), 0);
    text.Append(">>");
  }
  text.Append(kStreamBegin, sizeof kStreamBegin - 1);
}

// Writes text at *position and advances it; false on a short write.
bool WriteText(PdfTextStream& text, IVL_Stream* out, u64* position, u64* total) {
  u32 written = FlushTextToStream(text, out, *position);
  *position += written;
  *total += written;
  bool whole = written == text.size();
  text.Clear();
  return whole;
}

bool WriteBytes(const std::string& bytes, IVL_Stream* out, u64* position, u64* total) {
  if (bytes.empty()) return true;
  u64 written = WriteAllToStream(out, *position, reinterpret_cast<const u8*>(bytes.data()),
                                 bytes.size());
  *position += written;
  *total += written;
  return written == bytes.size();
}

}  // namespace

u64 WriteAllToStream(IVL_Stream* out, u64 position, const u8* data, u64 length) {
  if (!out || !data) return 0;
  u64 done = 0;
  while (done < length) {
    u32 piece = static_cast<u32>(std::min<u64>(length - done, 1u << 30));
    u32 written = out->Write(data + done, position + done, piece);
    done += written;
    if (written != piece) break;
  }
  return done;
}

u32 FlushTextToStream(PdfTextStream& stream, IVL_Stream* out, u64 position) {
  if (stream.empty() || !out) return 0;
  return static_cast<u32>(
      WriteAllToStream(out, position, reinterpret_cast<const u8*>(stream.text().data()),
                       stream.size()));
}

void ClearTextStream(PdfTextStream& stream) { stream.Clear(); }

// --- Values ---------------------------------------------------------------------

u32 WritePdfNull(PdfTextStream& stream, i32 separator) {
  WritePdfToken(stream, "null", separator);
  return separator != 0 ? 5 : 4;
}

u32 WritePdfNumber(const CVL_PDFNumberEx_Data* number, PdfTextStream& stream, i32 separator) {
  return number->isReal() ? WritePdfReal(stream, number->real, separator)
                          : WritePdfInteger(stream, number->integer, separator);
}

u32 WritePdfReference(const CVL_PDFReferenceEx_Data* reference, PdfTextStream& stream,
                      i32 separator) {
  u32 count = 0;
  if (separator < 0) stream.Put(' '), ++count;
  count += WritePdfInteger(stream, reference->number, 0);
  stream.Append(" 0 R");
  count += 4;
  if (separator > 0) stream.Put(' '), ++count;
  return count;
}

u32 WritePdfStringObject(const CVL_PDFStringEx_Data* string, PdfTextStream& stream, bool asName,
                         IVL_Crypt* crypt, i32 separator) {
  const PdfStringEncoding encoding = string->encoding();
  const u32 length = string->buffer ? string->length : 0;
  if (asName && encoding != kPdfStringUtf16) {
    return WritePdfName(stream, StringRef(static_cast<const char*>(string->buffer), length), true,
                        separator);
  }
  std::string encoded;
  {
    std::string bytes;
    if (encoding == kPdfStringUtf16) {
      EncodePdfTextString(&bytes, WideStringRef(static_cast<const char16_t*>(string->buffer), length),
                          false);
    } else if (length) {
      bytes.assign(static_cast<const char*>(string->buffer), length);
    }
    // Names are never encrypted; a name of UTF-16 text is written as a
    // string, and readers decrypt every string of an encrypted file.
    if (crypt && (!asName || encoding == kPdfStringUtf16)) {
      std::string crypted;
      crypt->CryptString(bytes, &crypted);
      bytes.swap(crypted);
    }
    EncodePdfString(&encoded, bytes, !asName && encoding == kPdfStringHex, true);
  }
  u32 count = 0;
  if (separator < 0) stream.Put(' '), ++count;
  stream.Append(encoded);
  count += static_cast<u32>(encoded.size());
  if (separator > 0) stream.Put(' '), ++count;
  return count;
}

namespace {

// Writes values nested at most kMaxPdfNesting arrays and dictionaries deep;
// a deeper one is left out and the writer reports the object incomplete.
struct ValueWriter {
  PdfTextStream& stream;
  IVL_Crypt* crypt;
  bool* complete;

  u32 Value(const CVL_PDFObjectEx_Data* object, i32 separator, u32 depth);
  u32 Array(const CVL_PDFArrayEx_Data* array, i32 separator, u32 depth);
  u32 Dictionary(const CVL_PDFDictionaryEx_Data* dictionary, i32 separator, u32 depth);
  bool Enter(u32 depth) {
    if (depth < kMaxPdfNesting) return true;
    MarkIncomplete(complete);
    return false;
  }
};

u32 ValueWriter::Array(const CVL_PDFArrayEx_Data* array, i32 separator, u32 depth) {
  if (!Enter(depth)) return 0;
  u32 count = 0;
  if (separator < 0) stream.Put(' '), ++count;
  stream.Put('[');
  ++count;
  bool first = true;
  for (const auto* item : array->items) {
    if (!item || !IsWritableInContainer(item->kind)) continue;  // streams and indirect objects
    count += Value(item, first ? 0 : -1, depth + 1);
    first = false;
  }
  stream.Put(']');
  ++count;
  if (separator > 0) stream.Put(' '), ++count;
  return count;
}

u32 ValueWriter::Dictionary(const CVL_PDFDictionaryEx_Data* dictionary, i32 separator, u32 depth) {
  if (!Enter(depth)) return 0;
  u32 count = 0;
  if (separator < 0) stream.Put(' '), ++count;
  stream.Append("<<");
  count += 2;
  bool first = true;
  for (const auto& [key, value] : dictionary->entries) {
    count += WritePdfDictionaryKey(stream, key, first);
    first = false;
    if (value && IsWritableInContainer(value->kind)) count += Value(value, -1, depth + 1);
    else count += WritePdfNull(stream, -1);
  }
  stream.Append(">>");
  count += 2;
  if (separator > 0) stream.Put(' '), ++count;
  return count;
}

u32 ValueWriter::Value(const CVL_PDFObjectEx_Data* object, i32 separator, u32 depth) {
  if (!object) return 0;
  switch (object->kind) {
    case kPdfBoolean:
      return WritePdfBoolean(stream, object->aux != 0, separator);
    case kPdfNumber:
      return WritePdfNumber(static_cast<const CVL_PDFNumberEx_Data*>(object), stream, separator);
    case kPdfString:
      return WritePdfStringObject(static_cast<const CVL_PDFStringEx_Data*>(object), stream, false,
                                  crypt, separator);
    case kPdfName:
      return WritePdfStringObject(static_cast<const CVL_PDFStringEx_Data*>(object), stream, true,
                                  crypt, separator);
    case kPdfArray:
      return Array(static_cast<const CVL_PDFArrayEx_Data*>(object), separator, depth);
    case kPdfDictionary:
      return Dictionary(static_cast<const CVL_PDFDictionaryEx_Data*>(object), separator, depth);
    case kPdfNull:
      return WritePdfNull(stream, separator);
    case kPdfReference:
      return WritePdfReference(static_cast<const CVL_PDFReferenceEx_Data*>(object), stream,
                               separator);
    default:
      return 0;
  }
}

}  // namespace

u32 WritePdfDictionaryKey(PdfTextStream& stream, StringRef key, bool first) {
  u32 count = 0;
  if (!first) stream.Put(' '), ++count;
  return count + WritePdfName(stream, key, true, 0);
}

u32 WritePdfArray(const CVL_PDFArrayEx_Data* array, PdfTextStream& stream, IVL_Crypt* crypt,
                  i32 separator, bool* complete) {
  return ValueWriter{stream, crypt, complete}.Array(array, separator, 0);
}

u32 WritePdfDictionary(const CVL_PDFDictionaryEx_Data* dictionary, PdfTextStream& stream,
                       IVL_Crypt* crypt, i32 separator, bool* complete) {
  return ValueWriter{stream, crypt, complete}.Dictionary(dictionary, separator, 0);
}

u32 WritePdfValue(const CVL_PDFObjectEx_Data* object, PdfTextStream& stream, IVL_Crypt* crypt,
                  i32 separator, bool* complete) {
  return ValueWriter{stream, crypt, complete}.Value(object, separator, 0);
}

// --- Streams and indirect objects ---------------------------------------------------

namespace {

// The data in pieces of kCopyPiece bytes, read from the source stream or
// copied from the buffer, encrypted in place when there is a filter, and
// written at position (never at the end of out). The bytes written.
u64 CopyDataInPieces(CVL_PDFStreamEx_Data* stream, IVL_Stream* out, u64 position, IVL_Crypt* crypt,
                     bool* complete) {
  std::unique_ptr<u8, decltype(&std::free)> piece(static_cast<u8*>(std::malloc(kCopyPiece)),
                                                  &std::free);
  if (!piece) {
    MarkIncomplete(complete);
    return 0;
  }
  u64 total = 0;
  void* state = nullptr;
  std::string affix;
  if (crypt) {
    state = crypt->BeginCrypt(&affix);
    if (!state) MarkIncomplete(complete);
    if (!WriteBytes(affix, out, &position, &total)) MarkIncomplete(complete);
  }
  const bool fromStream = stream->source() == kPdfStreamFromStream;
  u64 sourcePosition = stream->dataOffset;
  u64 remaining = stream->dataLength;
  while (remaining > 0) {
    u32 got = static_cast<u32>(std::min<u64>(remaining, kCopyPiece));
    if (fromStream) got = stream->sourceStream->Read(piece.get(), sourcePosition, got);
    else std::memcpy(piece.get(), stream->buffer + sourcePosition, got);
    if (got == 0) break;
    u32 toWrite = crypt ? crypt->CryptInPlace(state, piece.get(), got) : got;
    u32 written = out->Write(piece.get(), position, toWrite);
    if (written != toWrite) MarkIncomplete(complete);
    position += written;
    total += written;
    sourcePosition += got;
    remaining -= got;
  }
  // A source that gives out early leaves the stream shorter than its /Length.
  if (remaining > 0) MarkIncomplete(complete);
  if (crypt) {
    crypt->EndCrypt(state, &affix);
    if (!WriteBytes(affix, out, &position, &total)) MarkIncomplete(complete);
  }
  return total;
}

// The stream after the text already in text (an object's first line, or
// nothing), from *position on, which moves on by what was written; nothing
// at all is written when the dictionary is refused. The stream's last line,
// "endstream", is left in text for the caller to write with what follows it.
u64 WriteStream(CVL_PDFStreamEx_Data* stream, IVL_Stream* out, u64* position, IVL_Crypt* crypt,
                bool* complete, PdfTextStream& text) {
  u64 length = 0;
  bool whole = WrittenDataLength(stream, crypt, &length);
  if (whole) WriteStreamHead(stream, length, text, crypt, &whole);
  if (!whole) {
    MarkIncomplete(complete);
    text.Clear();
    return 0;
  }
  u64 total = 0;
  if (!WriteText(text, out, position, &total)) MarkIncomplete(complete);

  if (HasData(stream)) {
    u64 written;
    if (!crypt && stream->source() == kPdfStreamFromBuffer) {
      written = WriteAllToStream(out, *position, stream->buffer + stream->dataOffset,
                                 stream->dataLength);
    } else {
      written = CopyDataInPieces(stream, out, *position, crypt, complete);
    }
    // /Length must tell the truth, whatever the filter made of the data.
    if (written != length) MarkIncomplete(complete);
    *position += written;
    total += written;
  }

  text.Append(kStreamEnd, sizeof kStreamEnd - 1);
  return total;
}

}  // namespace

u64 SerializeStreamObject(CVL_PDFStreamEx_Data* stream, IVL_Stream* out, u64 position,
                          IVL_Crypt* crypt, bool* complete) {
  if (!stream || !out) return 0;
  PdfTextStream text;
  u64 total = WriteStream(stream, out, &position, crypt, complete, text);
  if (!text.empty() && !WriteText(text, out, &position, &total)) MarkIncomplete(complete);
  return total;
}

u64 SerializeIndirectObject(CVL_PDFIndirectEx_Data* object, IVL_Stream* out, u64 position,
                            IVL_Crypt* crypt, bool* complete) {
  if (object->document && !IsDeferring(object->document)) object->PrepareForWrite();
  PdfTextStream text;
  WritePdfInteger(text, object->number, 0);
  text.Append(" 0 obj\r");
  const CVL_PDFObjectEx_Data* value = object->value;
  if (value && value->kind == kPdfStream) {
    // The first line goes out with the stream's dictionary, "endobj" with
    // its last line.
    bool whole = true;
    u64 total = WriteStream(static_cast<CVL_PDFStreamEx_Data*>(object->value), out, &position,
                            crypt, &whole, text);
    if (!whole) {
      MarkIncomplete(complete);
      if (text.empty()) return total;  // refused: nothing more of the object goes out
    }
    text.Append(kObjectEnd, sizeof kObjectEnd - 1);
    if (!WriteText(text, out, &position, &total)) MarkIncomplete(complete);
    return total;
  }
  if (value && value->kind != kPdfIndirect) {
    bool whole = true;
    WritePdfValue(value, text, crypt, 0, &whole);
    if (!whole) {
      MarkIncomplete(complete);
      return 0;
    }
  }
  text.Append(kObjectEnd, sizeof kObjectEnd - 1);
  u64 total = 0;
  if (!WriteText(text, out, &position, &total)) MarkIncomplete(complete);
  return total;
}

u64 WriteIndirectObject(CVL_PDFIndirectEx_Data* object, IVL_Stream* out, u64 position,
                        IVL_Crypt* crypt, bool* complete) {
  if (!object || !out) {
    MarkIncomplete(complete);
    return 0;
  }
  return SerializeIndirectObject(object, out, position, crypt, complete);
}

// --- Measuring ------------------------------------------------------------------------

u64 MeasureStreamObject(CVL_PDFStreamEx_Data* stream, IVL_Crypt* crypt) {
  if (!stream) return 0;
  // The data counts as the write produces it: through the filter, whatever
  // its source. A write that produces anything else is incomplete.
  u64 length = 0;
  if (!WrittenDataLength(stream, crypt, &length)) return 0;
  PdfTextStream text;
  WriteStreamHead(stream, length, text, crypt, nullptr);
  return text.size() + length + (sizeof kStreamEnd - 1);
}

u64 MeasureIndirectObject(CVL_PDFIndirectEx_Data* object, IVL_Crypt* crypt) {
  PdfTextStream text;
  WritePdfInteger(text, object->number, 0);
  text.Append(" 0 obj\r");
  u64 total = 0;
  CVL_PDFObjectEx_Data* value = object->value;
  if (value && value->kind == kPdfStream) {
    total += MeasureStreamObject(static_cast<CVL_PDFStreamEx_Data*>(value), crypt);
  } else if (value && value->kind != kPdfIndirect) {
    WritePdfValue(value, text, crypt, 0);
  }
  text.Append(kObjectEnd, sizeof kObjectEnd - 1);
  return total + text.size();
}

u64 GetIndirectObjectSize(CVL_PDFIndirectEx_Data* object, IVL_Crypt* crypt) {
  return object ? MeasureIndirectObject(object, crypt) : 0;
}
