#include "pdfdraw/page_resources.h"

#include <cstring>
#include <string>

#include "pdfdraw/content_operators.h"
#include "pdfdraw/graphics_state.h"
#include "pdfdraw/shading.h"
#include "pdfwriter/md5.h"
#include "pdfwriter/pdf_stream.h"
#include "pdfwriter/pdf_utils.h"

namespace {

constexpr u32 kBase = 13131;

void PutU32(std::string* out, u32 value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutFloat(std::string* out, float value) {
  u32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutU32(out, bits);
}

void PutMatrix(std::string* out, const CVL_Matrix& m) {
  for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) PutFloat(out, v);
}

// The creation protocol of every cache: a lookup, and on a miss a new
// resource that write (true on success) writes at once (CommitResource) and
// that is then cached under key and identity; a resource whose write failed
// is deleted and nothing is cached. The cache's lock is held from the lookup
// through the write to the insertion, so one key is never written twice.
template <class T, class Write>
T* FindOrCreate(CVL_PDFDocumentEx_Data* document, PdfResourceCache cache, u32 key,
                const std::string& identity, Write write) {
  auto& entries = document->resourceCaches[static_cast<int>(cache)];
  std::lock_guard<std::recursive_mutex> lock(entries.mutex);
  if (CVL_PDFResourceEx_Data* found = FindCachedResource(document, cache, key, identity))
    return static_cast<T*>(found);
  T* resource = new T;
  if (!write(resource)) {
    ClearIndirectObject(resource);
    DestroyPdfObject(resource);
    return nullptr;
  }
  resource->cacheKey = key;
  CacheResource(document, cache, key, resource, identity);
  return resource;
}

}  // namespace

// --- Keys ------------------------------------------------------------------------------------

u32 GraphicsStateKey(StringRef blendMode, u8 strokeAlpha, u8 fillAlpha, u32 softMask,
                     u32 alphaIsShape) {
  const u32 name = HashBytes(blendMode.bytes(), blendMode.length);
  return ((static_cast<u32>(strokeAlpha) * kBase + fillAlpha) * kBase + name * 640762099u +
          softMask) * kBase + alphaIsShape;
}

u32 PatternColorSpaceKey(u32 colorModel) {
  const char* device = DeviceColorSpaceName(colorModel);
  if (!device) return 0;
  const std::string text = std::string("/Pattern /") + device;
  return HashBytes(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
}

u32 PatternResourceKey(u32 patternKey, u32 imageKey, const CVL_Matrix* imageMatrix) {
  const CVL_Matrix m = imageMatrix ? *imageMatrix : CVL_Matrix();
  const float values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  return (HashFloat6(values) + (patternKey * kBase + imageKey) * kBase) * kBase - 1u;
}

// --- Images ---------------------------------------------------------------------------------------

CVL_PDFImageXObjectEx_Data* GetImageResource(CVL_PDFDocumentEx_Data* document, CVL_Bitmap image,
                                             int quality) {
  if (!document || !IsHandleValid(image)) return nullptr;
  u32 key = 0;
  const std::string identity = "P" + GetBitmapIdentity(image, &key, &document->imageDigestMemo);
  return FindOrCreate<CVL_PDFImageXObjectEx_Data>(
      document, PdfResourceCache::kImages, key, identity, [&](CVL_PDFImageXObjectEx_Data* resource) {
        return WriteImageXObject(resource, document, image, quality) == 0;
      });
}

CVL_PDFImageXObjectEx_Data* GetImageResourceForCanvas(CVL_PDFDocumentEx_Data* document,
                                                      CVL_Bitmap image, int quality) {
  return GetImageResource(document, image, quality);
}

CVL_PDFImageXObjectEx_Data* GetMaskedImageResource(CVL_PDFDocumentEx_Data* document,
                                                   CVL_Bitmap image, bool asImageMask,
                                                   CVL_Bitmap mask) {
  if (!document || !IsHandleValid(image)) return nullptr;
  u32 imageKey = 0, maskKey = kEmptyHandleKey;
  const std::string imageIdentity = GetBitmapIdentity(image, &imageKey, &document->imageDigestMemo);
  const std::string maskIdentity = IsHandleValid(mask) ? GetBitmapIdentity(mask, &maskKey) : "";
  const u32 key = (imageKey * kBase + (asImageMask ? 1u : 0u)) * kBase + maskKey;
  std::string identity = "M";
  PutU32(&identity, static_cast<u32>(imageIdentity.size()));
  identity += imageIdentity;
  identity.push_back(asImageMask ? '1' : '0');
  if (IsHandleValid(mask)) identity += "m" + maskIdentity;
  return FindOrCreate<CVL_PDFImageXObjectEx_Data>(
      document, PdfResourceCache::kImages, key, identity, [&](CVL_PDFImageXObjectEx_Data* resource) {
        return WriteMaskedImageXObject(resource, document, image, asImageMask, mask) == 0;
      });
}

CVL_PDFImageXObjectEx_Data* GetImageSourceResource(CVL_PDFDocumentEx_Data* document,
                                                   IVL_ImageSourceDelegate* source, int quality,
                                                   int frame) {
  if (!document || !source || frame < 0 || frame >= source->GetFrameCount()) return nullptr;
  IVL_Stream* stream = source->GetStream();
  if (!stream) return nullptr;
  // The digest of the encoded bytes and the frame index.
  const u64 size = stream->GetSize();
  Md5Context* md5 = size ? Md5Create() : nullptr;
  bool complete = md5 != nullptr;
  if (md5) {
    u8 piece[65536];
    for (u64 at = 0; at < size && complete;) {
      const u32 want = static_cast<u32>(std::min<u64>(sizeof piece, size - at));
      const u32 got = stream->Read(piece, at, want);
      if (got != want) complete = false;
      Md5Update(md5, piece, got);
      at += got;
    }
  }
  ReleaseStream(stream);
  if (!md5) return nullptr;
  u8 frameBytes[4];
  for (int i = 0; i < 4; ++i) frameBytes[i] = static_cast<u8>(static_cast<u32>(frame) >> (8 * i));
  Md5Update(md5, frameBytes, sizeof frameBytes);
  u8 digest[16];
  Md5Final(md5, digest);
  if (!complete) return nullptr;
  const u32 key = HashBytes(digest, sizeof digest);
  if (key == 0) return nullptr;
  const std::string identity = "S" + std::string(reinterpret_cast<const char*>(digest), sizeof digest);
  return FindOrCreate<CVL_PDFImageXObjectEx_Data>(
      document, PdfResourceCache::kImages, key, identity, [&](CVL_PDFImageXObjectEx_Data* resource) {
        return WriteImageSourceXObject(resource, document, source, quality, frame) == 0;
      });
}

CVL_PDFImageXObjectEx_Data* GetImageSourceResourceForCanvas(CVL_PDFDocumentEx_Data* document,
                                                            IVL_ImageSourceDelegate* source,
                                                            int quality, int frame) {
  return GetImageSourceResource(document, source, quality, frame);
}

// --- Patterns ---------------------------------------------------------------------------------------

CVL_PDFPatternEx_Data* CreatePatternResource(CVL_PDFDocumentEx_Data* document,
                                             const CVL_Pattern* pattern,
                                             const CVL_PDFResourceEx_Data* image,
                                             const CVL_Matrix* imageMatrix) {
  if (!document || !pattern || !pattern->tiling || !image) return nullptr;
  const u32 key = PatternResourceKey(pattern->GetKey(), image->cacheKey, imageMatrix);
  // The identity: every field of the description, the image object and the
  // placement matrix.
  const PatternTiling& tiling = *pattern->tiling;
  std::string identity;
  PutU32(&identity, tiling.flags);
  for (float v : tiling.cell) PutFloat(&identity, v);
  PutFloat(&identity, tiling.xStep);
  PutFloat(&identity, tiling.yStep);
  PutMatrix(&identity, tiling.matrix);
  PutU32(&identity, image->number);
  PutMatrix(&identity, imageMatrix ? *imageMatrix : CVL_Matrix());
  return FindOrCreate<CVL_PDFPatternEx_Data>(
      document, PdfResourceCache::kPatterns, key, identity, [&](CVL_PDFPatternEx_Data* resource) {
        return WriteTilingPattern(resource, document, pattern, image, imageMatrix, 0xFFFFFFFFu);
      });
}

CVL_PDFPatternEx_Data* GetBitmapPatternResource(CVL_PDFDocumentEx_Data* document,
                                                const CVL_Pattern* pattern, CVL_Bitmap image,
                                                const CVL_Matrix* imageMatrix, int quality) {
  if (!document || !pattern || !pattern->tiling) return nullptr;
  return CreatePatternResource(document, pattern, GetImageResource(document, image, quality),
                               imageMatrix);
}

CVL_PDFPatternEx_Data* GetImageSourcePatternResource(CVL_PDFDocumentEx_Data* document,
                                                     const CVL_Pattern* pattern,
                                                     IVL_ImageSourceDelegate* source,
                                                     const CVL_Matrix* imageMatrix, int quality) {
  if (!document || !pattern || !pattern->tiling) return nullptr;
  return CreatePatternResource(document, pattern,
                               GetImageSourceResource(document, source, quality, 0), imageMatrix);
}

// --- Shadings -----------------------------------------------------------------------------------------

CVL_PDFShadingEx_Data* CreateShadingResource(CVL_PDFDocumentEx_Data* document,
                                             CVL_Gradient gradient) {
  if (!document || !IsHandleValid(gradient)) return nullptr;
  // The identity: every field of the description, as the key takes them
  // but with the floats' exact bits.
  const GradientDescription& g = *gradient.description;
  std::string identity;
  PutU32(&identity, g.kindAndExtend);
  for (float v : {g.start[0], g.start[1], g.end[0], g.end[1]}) PutFloat(&identity, v);
  PutU32(&identity, g.colourFormat);
  PutU32(&identity, g.startColour);
  PutU32(&identity, g.endColour);
  PutU32(&identity, static_cast<u32>(g.stops.size()));
  for (const GradientStop& stop : g.stops) {
    PutFloat(&identity, stop.offset);
    PutU32(&identity, stop.colour);
  }
  for (float v : g.bounds) PutFloat(&identity, v);
  PutFloat(&identity, g.startRadius);
  PutFloat(&identity, g.endRadius);
  PutU32(&identity, static_cast<u32>(g.vertices.size()));
  for (const GradientPoint& v : g.vertices) {
    PutFloat(&identity, v.x);
    PutFloat(&identity, v.y);
  }
  PutFloat(&identity, g.centre[0]);
  PutFloat(&identity, g.centre[1]);
  return FindOrCreate<CVL_PDFShadingEx_Data>(
      document, PdfResourceCache::kShadings, gradient.GetKey(), identity,
      [&](CVL_PDFShadingEx_Data* shading) { return WriteShading(shading, document, gradient) != 0; });
}

CVL_PDFShadingEx_Data* GetShadingResource(CVL_PDFDocumentEx_Data* document, CVL_Gradient gradient) {
  return CreateShadingResource(document, gradient);
}

// --- Graphics states, colour spaces, groups -------------------------------------------------------

CVL_PDFGraphicsStateEx_Data* CreateGraphicsState(CVL_PDFDocumentEx_Data* document,
                                                 StringRef blendMode, u8 strokeAlpha, u8 fillAlpha,
                                                 u32 softMask, u32 alphaIsShape) {
  if (!document) return nullptr;
  const u32 key = GraphicsStateKey(blendMode, strokeAlpha, fillAlpha, softMask, alphaIsShape);
  std::string identity;
  PutU32(&identity, blendMode.length);
  identity.append(blendMode.view());
  identity.push_back(static_cast<char>(strokeAlpha));
  identity.push_back(static_cast<char>(fillAlpha));
  PutU32(&identity, softMask);
  PutU32(&identity, alphaIsShape);
  return FindOrCreate<CVL_PDFGraphicsStateEx_Data>(
      document, PdfResourceCache::kGraphicsStates, key, identity,
      [&](CVL_PDFGraphicsStateEx_Data* state) {
        return WriteExtGState(state, document, blendMode, strokeAlpha, fillAlpha, softMask,
                              alphaIsShape) == 1;
      });
}

CVL_PDFGraphicsStateEx_Data* GetGraphicsStateResource(CVL_PDFDocumentEx_Data* document,
                                                      StringRef blendMode, u8 strokeAlpha,
                                                      u8 fillAlpha) {
  return CreateGraphicsState(document, blendMode, strokeAlpha, fillAlpha, 0, 0);
}

CVL_PDFGraphicsStateEx_Data* GetSoftMaskGraphicsState(CVL_PDFDocumentEx_Data* document,
                                                      u32 softMask, u32 alphaIsShape) {
  return CreateGraphicsState(document, StringRef(), 255, 255, softMask, alphaIsShape);
}

CVL_PDFColorSpaceEx_Data* CreateColorSpace(CVL_PDFDocumentEx_Data* document, u32 colorModel) {
  if (!document || colorModel > 2) return nullptr;
  std::string identity;
  PutU32(&identity, colorModel);
  return FindOrCreate<CVL_PDFColorSpaceEx_Data>(
      document, PdfResourceCache::kColorSpaces, PatternColorSpaceKey(colorModel), identity,
      [&](CVL_PDFColorSpaceEx_Data* space) {
        return WritePatternColorSpace(space, document, colorModel) == 1;
      });
}

CVL_PDFColorSpaceEx_Data* GetColorSpaceResource(CVL_PDFDocumentEx_Data* document, u32 colorModel) {
  return CreateColorSpace(document, colorModel);
}

CVL_PDFTransparencyGroupEx_Data* CreateTransparencyGroup(CVL_PDFDocumentEx_Data* document,
                                                         u32 colorModel) {
  if (!document) return nullptr;
  std::string identity;
  PutU32(&identity, colorModel);
  return FindOrCreate<CVL_PDFTransparencyGroupEx_Data>(
      document, PdfResourceCache::kGroups, colorModel, identity,
      [&](CVL_PDFTransparencyGroupEx_Data* group) {
        return WriteTransparencyGroup(group, document, colorModel) == 1;
      });
}

CVL_PDFTransparencyGroupEx_Data* GetTransparencyGroupResource(CVL_PDFDocumentEx_Data* document,
                                                              u32 colorModel) {
  return CreateTransparencyGroup(document, colorModel & 3);
}

// --- Glyph outlines ------------------------------------------------------------------

CVL_PDFFormXObjectEx_Data* GetGlyphFormResource(CVL_PDFDocumentEx_Data* document, IVL_FontFaceDelegate* face,
                                                u32 glyph, f32 originX, f32 originY) {
  if (!document || !face) return nullptr;
  std::string identity;
  PutU32(&identity, face->GetKey());
  PutU32(&identity, glyph);
  PutFloat(&identity, originX);
  PutFloat(&identity, originY);
  const u32 key = HashBytes(reinterpret_cast<const u8*>(identity.data()), static_cast<u32>(identity.size()));
  return FindOrCreate<CVL_PDFFormXObjectEx_Data>(
      document, PdfResourceCache::kGlyphForms, key, identity, [&](CVL_PDFFormXObjectEx_Data* form) {
        CVL_Path outline;
        outline.Create();
        if (!IsHandleValid(outline)) return false;
        PdfTextStream content;
        f32 box[4] = {0, 0, 0, 0};
        if (face->GetGlyphOutline(glyph, outline)) {
          // Thousandths of an em: the outline's own precision in the
          // writer's three decimals.
          PathPoint* entries = outline.GetEntries();
          for (u32 i = 0; i < outline.GetEntryCount(); ++i) {
            if (entries[i].verb == kPathClose) continue;
            entries[i].x = (entries[i].x - originX) * 1000;
            entries[i].y = (entries[i].y - originY) * 1000;
          }
          outline.GetBounds(box);
          WritePathOperators(content, outline);
        }
        outline.Release();
        if (content.empty()) return false;
        content.Append("f\r");
        CVL_PDFStreamEx_Data* stream = nullptr;
        NewPdfStream(&stream);
        if (!stream) return false;
        CVL_PDFDictionaryEx_Data* dict = stream->dictionary;
        const float scale[6] = {0.001f, 0, 0, 0.001f, 0, 0};
        const bool built = SetDictionaryName(&dict, "Type", "XObject") && SetDictionaryName(&dict, "Subtype", "Form") &&
                           SetDictionaryRect(&dict, "BBox", box) && SetDictionaryMatrix(&dict, "Matrix", scale) &&
                           SetResourceStreamContent(&stream, content.text());
        if (!built) {
          ReleasePdfObjectHandle(&stream);
          return false;
        }
        return CommitNewResource(form, document, stream, kResourceForm);
      });
}
