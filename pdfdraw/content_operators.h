// The content-stream operators of the drawing layer as pure text writers:
// paths, matrices, colours, line state, dashes, blend-mode names and the
// artifact brackets. They read only their arguments, so they work (and are
// tested) without a document or a canvas; the canvas appends what they
// write.
#pragma once

#include <string>
#include <vector>

#include "pdfdraw/canvas_state.h"
#include "pdfdraw/matrix.h"
#include "pdfdraw/path.h"
#include "pdfwriter/pdf_tokens.h"

// The brackets drawing operations put around themselves for artifact kinds
// 1 to 4 (header/footer artifacts).
constexpr const char* kArtifactBegin = "/Artifact <</Subtype/Header/Type/Pagination>> BDC\n";
constexpr const char* kArtifactEnd = "EMC\n";
inline bool IsArtifactKind(i32 kind) { return kind >= 1 && kind <= 4; }
// The bracket a watermark's placement opens (closed by kArtifactEnd).
constexpr const char* kWatermarkArtifactBegin = "/Artifact <</Subtype/Watermark/Type/Pagination>> BDC\n";
// The bracket of a header or footer that carries its text:
// "/Artifact <</Contents (text)/Subtype/Header/Type/Pagination>> BDC\n". A
// text of ASCII characters other than CR goes in as a literal string
// (EscapeLiteralText); any other text as UTF-16BE with its byte-order mark,
// in hexadecimal (an unpaired surrogate as U+FFFD), so that readers get the
// text back whole.
void WriteHeaderArtifactBegin(PdfTextStream& text, std::u16string_view contents);
// The text with a backslash put before every "(", ")" and "\"; replaces *out.
void EscapeLiteralText(StringRef text, std::string* out);

bool IsIdentityMatrix(const CVL_Matrix& m);
// The six numbers and " cm\r".
void WriteMatrixOperator(PdfTextStream& text, const CVL_Matrix& m);
// What a placement matrix M of a top-down page is written as, so that what
// it places stands upright: {1, 0, 0, -1, 0, 1} x M.
CVL_Matrix UprightOnFlippedPage(const CVL_Matrix& m);
// The path-construction operators of the path's entries; nothing for an
// empty path. A multi-entry verb that would run past the end stops there.
// A closed four-corner figure whose first edge is horizontal and whose edges
// turn at right angles is written as the same rectangle, "x y w h re".
void WritePathOperators(PdfTextStream& text, const CVL_Path& path);
// Width " w", miter limit " M", dash " d", cap " J" and join " j".
void FormatLineState(std::string* out, const CanvasStateRecord& record);
// The slot's value read as 0xRRGGBB: " RG\r" for target bit 0, " rg\r" for bit 1.
void FormatRGBColor(std::string* out, const ColorSlot& slot, u32 targets);
// A colour component: the byte / 255.
f32 ColorComponent(u32 byte);
// The gray level (byte / 255); the three components of 0xRRGGBB and the
// four of 0xCCMMYYKK, space-separated.
void WriteGrayComponent(PdfTextStream& text, u32 level);
void WriteRgbComponents(PdfTextStream& text, u32 rgb);
void WriteCmykComponents(PdfTextStream& text, u32 cmyk);
// "[" lengths "]" phase " d\r".
void WriteDashOperator(PdfTextStream& text, f32 phase, const std::vector<f32>& lengths);
// The PDF name of a blend mode (taken modulo 25).
const char* GetBlendModeName(u32 mode);
// The painting operator of a paint mode (1 stroke "S", 2 fill "f" or "f*",
// 3 fill and stroke "B" or "B*") for a path's fill rule.
const char* PaintOperator(u32 mode, u32 fillRule);
