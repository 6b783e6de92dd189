#include "cairo_peer.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdint.h>
#include <stdlib.h>

enum { kMaxLineGlyphs = 512 };

static void DoneFace(void* face) { FT_Done_Face((FT_Face)face); }

static void DrawShapes(cairo_t* cr, int page, double lineWidth, cairo_surface_t* image) {
  for (int i = 0; i < 30; ++i) {
    const int colour = (page * 31 + i * 97) & 0xFFFFFF;
    cairo_set_source_rgb(cr, (colour >> 16) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                         (colour & 0xFF) / 255.0);
    cairo_rectangle(cr, 20 + (i % 6) * 90, 40 + (i / 6) * 60, 80, 50);
    cairo_fill(cr);
  }
  cairo_set_line_width(cr, lineWidth);
  for (int i = 0; i < 10; ++i) {
    cairo_set_source_rgb(cr, i / 10.0, 0, 1 - i / 10.0);
    const double y = 400 + i * 30;
    cairo_move_to(cr, 30, y);
    cairo_curve_to(cr, 150, y - 60, 400, y + 60, 560, y);
    cairo_stroke(cr);
  }
  cairo_save(cr);
  cairo_translate(cr, 200, 650);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

int CairoDrawDocument(const char* path, int pages, double width, double height,
                      const unsigned char* rgb, int imageWidth, int imageHeight, double lineWidth,
                      const CairoPeerText* text) {
  /* cairo's RGB24 image: one native-endian 32-bit word per pixel. */
  unsigned char* pixels = NULL;
  cairo_surface_t* image = NULL;
  if (rgb) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, imageWidth);
    pixels = malloc((size_t)stride * (size_t)imageHeight);
    if (!pixels) return 1;
    for (int y = 0; y < imageHeight; ++y) {
      uint32_t* row = (uint32_t*)(pixels + (size_t)y * stride);
      for (int x = 0; x < imageWidth; ++x) {
        const unsigned char* p = rgb + ((size_t)y * imageWidth + x) * 3;
        row[x] = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
      }
    }
    image = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, imageWidth, imageHeight,
                                                stride);
  }
  cairo_font_face_t* font = NULL;
  CairoPeerGlyph* glyphs = NULL;
  if (text) {
    FT_Library library = NULL;
    FT_Face face = NULL;
    glyphs = malloc(sizeof(CairoPeerGlyph) * kMaxLineGlyphs);
    if (!glyphs || FT_Init_FreeType(&library) != 0 || FT_New_Face(library, text->fontPath, 0, &face) != 0) {
      free(glyphs);
      if (image) cairo_surface_destroy(image);
      free(pixels);
      return 1;
    }
    font = cairo_ft_font_face_create_for_ft_face(face, 0);
    /* The face lives as long as cairo holds the font (the library as long
       as the process). */
    static cairo_user_data_key_t key;
    cairo_font_face_set_user_data(font, &key, face, DoneFace);
  }
  cairo_surface_t* surface = cairo_pdf_surface_create(path, width, height);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < pages; ++page) {
    if (image) DrawShapes(cr, page, lineWidth, image);
    if (text) {
      cairo_set_font_face(cr, font);
      cairo_set_font_size(cr, text->size);
      cairo_set_source_rgb(cr, 0, 0, 0);
      for (int line = 0; line < text->linesPerPage; ++line) {
        const int n = text->layoutLine(text->context, page, line, glyphs, kMaxLineGlyphs);
        cairo_show_glyphs(cr, (const cairo_glyph_t*)glyphs, n);
      }
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const int failed = cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (image) cairo_surface_destroy(image);
  if (font) cairo_font_face_destroy(font);
  free(glyphs);
  free(pixels);
  return failed;
}
