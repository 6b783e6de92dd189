// A job's output for the tests of the drawing entries: GDI's objects are
// converted as the driver converts them, and what the recogniser draws is
// written down (DrawingLog) and kept: every image as a copy of the part
// drawn (top-down rows padded to 32 bits), every path as a copy.
#pragma once

#include <cstdlib>
#include <vector>

#include "driver/blit_conversions.h"
#include "driver/job_output.h"
#include "driver/surface_capture.h"
#include "tests/driver/recording_output.h"

namespace ztp_test {

// The drawn part of an image as a picture of its own (null bits when the
// part cannot be read).
inline PendingImage Snapshot(const PendingImage& from) {
  PendingImage copy;
  CopyImageView(from, &copy);
  copy.bitmap.bits = copy.bitmap.firstScanLine = nullptr;
  const BitmapRecord& b = from.bitmap;
  if (!BitmapPartInside(b, from.srcX, from.srcY, from.srcWidth, from.srcHeight)) return copy;
  const u64 stride = PaddedStride(b.bitsPerPixel, from.srcWidth);
  u8* bits = static_cast<u8*>(std::calloc(stride * from.srcHeight, 1));
  CopyBitmapPart(b, from.srcX, from.srcY, from.srcWidth, from.srcHeight, bits, stride);
  copy.bitmap.width = from.srcWidth;
  copy.bitmap.height = from.srcHeight;
  copy.bitmap.byteSize = static_cast<u32>(stride * from.srcHeight);
  copy.bitmap.bits = copy.bitmap.firstScanLine = bits;
  copy.bitmap.stride = static_cast<i32>(stride);
  copy.bitmap.topDown = 1;
  copy.srcX = copy.srcY = 0;
  copy.ownsBits = 1;
  return copy;
}

// Byte x of visual row y of a snapshot.
inline u8 SnapshotByte(const PendingImage& image, i32 x, i32 y) {
  return image.bitmap.bits[static_cast<u64>(y) * image.bitmap.stride + x];
}

class ConvertingOutput final : public DrawingLog {
 public:
  bool DrawImage(PdfOutputCanvas* canvas, PendingImage* image) override {
    images.push_back(Snapshot(*image));
    return DrawingLog::DrawImage(canvas, image);
  }
  bool DrawMaskedImage(PdfOutputCanvas* canvas, PendingImage* image, PendingImage* mask) override {
    images.push_back(Snapshot(*image));
    masks.push_back(Snapshot(*mask));
    return DrawingLog::DrawMaskedImage(canvas, image, mask);
  }
  bool DrawPath(PdfOutputCanvas* canvas, PathRecord* path) override {
    paths.emplace_back();
    CopyPathRecord(*path, &paths.back());
    return DrawingLog::DrawPath(canvas, path);
  }

  // The conversions are the driver's own.
  bool CaptureSurface(SURFOBJ* surface, XLATEOBJ* translation, BitmapRecord* out) override {
    return GetDriverJobOutput()->CaptureSurface(surface, translation, out);
  }
  bool GetClipPath(CLIPOBJ* clip, ClipShape* out) override { return GetDriverJobOutput()->GetClipPath(clip, out); }
  bool GetBrushFill(BRUSHOBJ* brush, POINTL* origin, BrushFill* out) override {
    return GetDriverJobOutput()->GetBrushFill(brush, origin, out);
  }
  bool ApplyPathToImage(const PathRecord* path, PendingImage* image) override {
    return GetDriverJobOutput()->ApplyPathToImage(path, image);
  }

  std::vector<PendingImage> images;
  std::vector<PendingImage> masks;
  std::vector<PathRecord> paths;
};

}  // namespace ztp_test
