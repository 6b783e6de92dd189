// Speed of the JBIG2 generic-region encoder on an A4 page at 300 dpi
// (2480 x 3508, 1 bit) of text-like content: prints megapixels per second
// and the coded size, without and with typical prediction.

#include "jbig2enc.h"

#include <allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

void SetPixel(l_uint32* data, int wpl, int x, int y) {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
  data[static_cast<size_t>(y) * wpl + (x >> 5)] |= 0x80000000u >> (x & 31);
}

void FillRect(l_uint32* data, int wpl, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) SetPixel(data, wpl, x, y);
}

// Lines of 10-point "text" with 1-inch margins: glyphs built from stems,
// bars, bowls and dots, words of 1 to 9 letters.
PIX* MakePage() {
  PIX* pix = pixCreate(kWidth, kHeight, 1);
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  std::mt19937 rng(2480);
  for (int line = 300; line + 40 < kHeight - 300; line += 50) {
    int x = 300;
    while (x < kWidth - 400) {
      const int letters = 1 + static_cast<int>(rng() % 9);
      for (int i = 0; i < letters; ++i) {
        const int gw = 14 + static_cast<int>(rng() % 8);
        const unsigned shape = rng();
        if (shape & 1) FillRect(data, wpl, x, line, x + 4, line + 30);
        if (shape & 2) FillRect(data, wpl, x + gw - 4, line + 10, x + gw, line + 30);
        if (shape & 4) FillRect(data, wpl, x, line + 10, x + gw, line + 14);
        if (shape & 8) FillRect(data, wpl, x, line + 26, x + gw, line + 30);
        if (shape & 16) FillRect(data, wpl, x + gw / 2 - 2, line - 6, x + gw / 2 + 2, line - 2);
        if (shape & 32) {
          for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx) {
              const int r = dx * dx + dy * dy;
              if (r <= 64 && r >= 36) SetPixel(data, wpl, x + gw / 2 + dx, line + 20 + dy);
            }
        }
        x += gw + 3;
      }
      x += 14;
    }
  }
  return pix;
}

void Run(PIX* pix, bool typicalPrediction) {
  const int rounds = 5;
  double best = 1e30;
  int length = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    uint8_t* out = jbig2_encode_generic(pix, false, 0, 0, typicalPrediction, &length);
    const auto end = std::chrono::steady_clock::now();
    if (!out) {
      std::printf("encoding failed\n");
      std::exit(1);
    }
    std::free(out);
    best = std::min(best, std::chrono::duration<double>(end - start).count());
  }
  const double megapixels = static_cast<double>(kWidth) * kHeight / 1e6;
  std::printf("%-22s %8.1f ms  %7.1f Mpixel/s  %8d bytes (%.3f bits/pixel)\n",
              typicalPrediction ? "typical prediction:" : "plain:", best * 1e3,
              megapixels / best, length, length * 8.0 / (megapixels * 1e6));
}

}  // namespace

int main() {
  PIX* pix = MakePage();
  if (!pix) return 1;
  std::printf("page %d x %d, 1 bit, best of 5\n", kWidth, kHeight);
  Run(pix, false);
  Run(pix, true);
  pixDestroy(&pix);
  return 0;
}
