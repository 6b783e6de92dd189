/* The peer of print_bench: a small C program that draws the report pages of
   print_bench's job with cairo's PDF surface, everything (the font opened,
   the image read, the lines laid out) inside the one run that is timed.

     cairo_report_peer PAGES IMAGE.ppm OUT.pdf

   The page is the job's: per A4 page 30 filled rectangles, 10 stroked
   curves 1.5 pt wide, the 200 x 150 image at (200, 650) drawn 200 x 150 pt,
   and 40 lines of DejaVu Sans 10 pt laid out glyph after glyph by their
   advances (cairo_peer.c draws them). */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cairo_peer.h"

static const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
enum { kLines = 40 };
static const double kTextSize = 10;

/* The job's line `line` of page `page` (print_bench.cpp writes the same). */
static void LineText(int page, int line, char* text, size_t size) {
  snprintf(text, size, "%04d-%02d  Account %06d  Quarterly revenue %10.2f EUR  change %+6.2f%%", page, line,
           (page * 131 + line * 17) % 1000000, (page * 40 + line) * 13.37, (line - 20) * 0.73);
}

static int LayOut(void* context, int page, int line, CairoPeerGlyph* glyphs, int capacity) {
  FT_Face face = (FT_Face)context;
  char text[160];
  LineText(page, line, text, sizeof text);
  double x = 40;
  const double y = 40 + line * 19.5;
  int n = 0;
  for (const char* c = text; *c && n < capacity; ++c, ++n) {
    const FT_UInt glyph = FT_Get_Char_Index(face, (unsigned char)*c);
    FT_Fixed advance = 0;
    FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance);
    glyphs[n].index = glyph;
    glyphs[n].x = x;
    glyphs[n].y = y;
    x += advance * kTextSize / face->units_per_EM;
  }
  return n;
}

/* A raw PPM (P6, maxval 255) as R, G, B bytes. */
static unsigned char* ReadPpm(const char* path, int* width, int* height) {
  FILE* file = fopen(path, "rb");
  if (!file) return NULL;
  int maxval = 0;
  unsigned char* rgb = NULL;
  if (fscanf(file, "P6 %d %d %d", width, height, &maxval) == 3 && maxval == 255 && fgetc(file) != EOF &&
      *width > 0 && *height > 0 && *width <= 10000 && *height <= 10000) {
    const size_t bytes = (size_t)*width * (size_t)*height * 3;
    rgb = malloc(bytes);
    if (rgb && fread(rgb, 1, bytes, file) != bytes) {
      free(rgb);
      rgb = NULL;
    }
  }
  fclose(file);
  return rgb;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: cairo_report_peer PAGES IMAGE.ppm OUT.pdf\n");
    return 2;
  }
  const int pages = atoi(argv[1]);
  int width = 0, height = 0;
  unsigned char* rgb = ReadPpm(argv[2], &width, &height);
  FT_Library library = NULL;
  FT_Face face = NULL;
  if (!rgb || FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFontPath, 0, &face) != 0) {
    fprintf(stderr, "cairo_report_peer: cannot read the image or the font\n");
    return 1;
  }
  const CairoPeerText text = {kFontPath, kTextSize, kLines, LayOut, face};
  const int failed = CairoDrawDocument(argv[3], pages, 595.28, 841.89, rgb, width, height, 1.5, &text);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  free(rgb);
  return failed;
}
