// Encode throughput of the image writers' encoders on A4 pages at 300 dpi
// (2480 x 3508): JBIG2 on a 1-bit page of text-like content, JPEG and Flate
// on a 24-bit page of photo-like content. Prints megapixels per second and
// the coded size of each.
//
//   image_bench [repetitions]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "pdfdraw/bitmap.h"
#include "pdfdraw/image_xobject.h"
#include "pdfwriter/flate.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// Lines of letter-like blocks with margins, 1 = white as the writers expect
// of gray 1-bit bitmaps.
bool MakeTextPage(CVL_Bitmap* out) {
  if (CreateBitmap(out, kWidth, kHeight, 0x00000001, nullptr, 0, 0, 0) != 0) return false;
  u8* pixels = out->GetPixels();
  const int stride = out->GetStride();
  for (int i = 0; i < stride * kHeight; ++i) pixels[i] = 0xFF;
  std::mt19937 rng(2480);
  auto black = [&](int x, int y) {
    pixels[y * stride + (x >> 3)] &= static_cast<u8>(~(0x80 >> (x & 7)));
  };
  for (int line = 300; line + 40 < kHeight - 300; line += 50) {
    int x = 300;
    while (x < kWidth - 400) {
      const int letters = 1 + static_cast<int>(rng() % 9);
      for (int i = 0; i < letters; ++i) {
        const int gw = 14 + static_cast<int>(rng() % 8);
        const unsigned shape = rng();
        for (int y = line; y < line + 30; ++y)
          for (int dx = 0; dx < gw; ++dx) {
            const bool stem = (shape & 1) && dx < 4;
            const bool right = (shape & 2) && dx >= gw - 4 && y >= line + 10;
            const bool bar = (shape & 4) && y >= line + 10 && y < line + 14;
            const bool foot = (shape & 8) && y >= line + 26;
            if (stem || right || bar || foot) black(x + dx, y);
          }
        x += gw + 3;
      }
      x += 14;
    }
  }
  return true;
}

// Smooth colour gradients with some noise, 24-bit B, G, R in PDF order.
bool MakePhotoPage(CVL_Bitmap* out) {
  if (CreateBitmap(out, kWidth, kHeight, kBitmapRgb24Pdf, nullptr, 0, 0, 0) != 0) return false;
  std::mt19937 rng(3508);
  u8* pixels = out->GetPixels();
  const int stride = out->GetStride();
  for (int y = 0; y < kHeight; ++y) {
    u8* row = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < kWidth; ++x) {
      const int noise = static_cast<int>(rng() % 9) - 4;
      row[x * 3 + 0] = static_cast<u8>(std::clamp(128 + static_cast<int>(100 * std::sin(x * 0.004)) + noise, 0, 255));
      row[x * 3 + 1] = static_cast<u8>(std::clamp(y * 255 / kHeight + noise, 0, 255));
      row[x * 3 + 2] = static_cast<u8>(std::clamp(128 + static_cast<int>(100 * std::cos((x + y) * 0.003)) + noise, 0, 255));
    }
  }
  return true;
}

template <class Encode>
void Measure(const char* label, int repetitions, Encode encode) {
  double best = 1e30;
  u32 size = 0;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    size = encode();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  const double megapixels = static_cast<double>(kWidth) * kHeight / 1e6;
  std::printf("%-28s %8.1f MP/s  %8.1f ms  %10u bytes\n", label, megapixels / best, best * 1000,
              size);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  CVL_Bitmap text, photo;
  if (!MakeTextPage(&text) || !MakePhotoPage(&photo)) {
    std::fprintf(stderr, "cannot make the test pages\n");
    return 1;
  }
  std::printf("A4 at 300 dpi, %d x %d, best of %d\n", kWidth, kHeight, repetitions);
  Measure("JBIG2 generic, 1-bit", repetitions, [&] {
    u8 *data = nullptr, *globals = nullptr;
    u32 length = 0, globalsLength = 0;
    EncodeJbig2Generic(text, 0, 0, &data, &length, &globals, &globalsLength);
    std::free(data);
    std::free(globals);
    return length;
  });
  Measure("JPEG q75, 24-bit", repetitions, [&] {
    u8* data = nullptr;
    u32 length = 0;
    EncodeJpeg(photo, 75, &data, &length);
    std::free(data);
    return length;
  });
  Measure("Flate level -1, 24-bit", repetitions, [&] {
    u8* data = nullptr;
    u32 length = 0;
    FlateCompressBuffer(photo.GetPixels(), static_cast<u32>(photo.GetStride()) * kHeight, -1, &data,
                        &length);
    std::free(data);
    return length;
  });
  ReleaseDelegateHandle(text);
  ReleaseDelegateHandle(photo);
  return 0;
}
