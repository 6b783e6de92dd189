/* Drawing with cairo's PDF surface, the peer of the writer's and the
   driver's benchmarks: per page 30 filled rectangles of varying colours, 10
   stroked curves, one image the same on every page and, when asked, lines
   of text. */
#ifndef ZTP_BENCH_CAIRO_PEER_H
#define ZTP_BENCH_CAIRO_PEER_H

#ifdef __cplusplus
extern "C" {
#endif

/* One glyph of a line: cairo_glyph_t's layout. */
typedef struct CairoPeerGlyph {
  unsigned long index;
  double x, y; /* points from the page's top-left corner, y downwards */
} CairoPeerGlyph;

/* Lines of text in one font: layoutLine fills the glyphs of line `line` of
   page `page` (at most capacity) and answers their count. */
typedef struct CairoPeerText {
  const char* fontPath;
  double size; /* points */
  int linesPerPage;
  int (*layoutLine)(void* context, int page, int line, CairoPeerGlyph* glyphs, int capacity);
  void* context;
} CairoPeerText;

/* Writes pages pages of width x height points to path. rgb holds the image
   as imageWidth x imageHeight pixels of 3 bytes (R, G, B); null draws no
   shapes and no image. The curves are lineWidth points wide; text may be
   null (no text). 0 on success. */
int CairoDrawDocument(const char* path, int pages, double width, double height,
                      const unsigned char* rgb, int imageWidth, int imageHeight, double lineWidth,
                      const CairoPeerText* text);

#ifdef __cplusplus
}
#endif

#endif
