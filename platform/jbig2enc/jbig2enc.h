// JBIG2 encoding of 1-bit bitmaps held in Leptonica PIX images.
#pragma once

#include <cstdint>

struct Pix;

// Encodes a 1-bit PIX (1 = black) losslessly as one JBIG2 generic region:
// a page-information segment and an immediate generic-region segment
// (template 0, nominal adaptive pixels, MQ arithmetic coding). With
// full_headers false the segments stand alone, as a PDF JBIG2Decode stream
// embeds them; with it true they are wrapped in a complete sequential JBIG2
// file (file header, end-of-page and end-of-file segments). xres and yres go
// into the page information as given (0 for unknown; negative values become
// 0). duplicate_line_removal switches typical prediction on (rows equal to
// the row above are not coded).
//
// Returns a buffer from malloc (release it with free) and stores its length
// in *length, or returns null (and stores 0 when length is given) for a null
// PIX or length, a depth other than 1, a missing pixel buffer, a size of 0,
// a words-per-line value too small for the width, or a bitmap larger than
// 2^31 bytes.
uint8_t* jbig2_encode_generic(struct Pix* const bw, const bool full_headers, const int xres,
                              const int yres, const bool duplicate_line_removal,
                              int* const length);
