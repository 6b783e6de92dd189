// The bitmap transfers' records: what DrvBitBlt, DrvStretchBlt and
// DrvCopyBits make of their arguments before the job's recogniser decides
// what is drawn (job_drawing_state.h), and the use of a filled path as the
// shape of a held image.
//
// A transfer with a source becomes a PendingImage: the captured source, the
// part of it taken and the destination on the page, and the clip. Transfers
// that only paint (the brush copied, BLACKNESS, WHITENESS) become rectangle
// paths drawn at once; the conversion then answers false (there is no image
// to queue). ROP4 codes the driver has no meaning for record nothing.
//
// Every conversion reaches GDI's objects through the job's JobOutput (the
// capture of a surface, the clip, the brush), so a job state given another
// output sees exactly what the transfers ask of it. A read-back of the page
// is no record: it writes the application's bitmap, the copy's target.
#pragma once

#include "driver/drawing_records.h"
#include "driver/pending_blits.h"

class JobDrawingState;
class JobOutput;

// The ROP4 codes a DrvBitBlt can be recorded with.
bool IsHandledRop(u32 rop4);

// DrvBitBlt: true when image holds a source for the recogniser (or, for
// PATINVERT with a solid brush, nothing: the brush is the record). A brush
// copy or a fill is drawn as a rectangle path here.
bool ConvertBlitBitmap(JobDrawingState* job, const BlitArguments& blit, PendingImage* out);
// DrvStretchBlt: the source rectangle (well ordered) onto the destination;
// a destination whose left is right of its right (or top below its bottom)
// mirrors the picture (or turns it upside down). 24- and 32-bit pictures
// stretched up a lot are marked to be written losslessly.
bool ConvertStretchBitmap(JobDrawingState* job, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* translation,
                          const RECTL& target, const RECTL& sourceRect, PendingImage* out);
// DrvCopyBits from a plain bitmap: the part at sourcePoint of the target's
// size.
bool ConvertCopyBitsBitmap(JobDrawingState* job, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* translation,
                           const RECTL& target, const POINTL& sourcePoint, PendingImage* out);

// DrvCopyBits from the page into an engine bitmap (GDI reads the page back
// for the application): the driver keeps no raster of its page, and what it
// knows of it is white paper, so the part of rect inside the clip and the
// bitmap becomes white. False, with the bitmap as it was, for bitmaps of
// other than 24 or 32 bits per pixel or whose rows cannot be had.
bool ReadPageBack(SURFOBJ* target, CLIPOBJ* clip, const RECTL& rect);

// The rectangle of a brush blit as a filled path: integer points from
// (left - 1, top - 1) to (right, bottom), the clip, and the brush's fill
// (when brush is null, the solid colour 0x00RRGGBB).
bool MakeRectPathRecord(JobOutput* output, BRUSHOBJ* brush, POINTL* brushOrigin, const RECTL& rect,
                        const ClipShape* clip, u32 colour, PathRecord* out);

// A filled path that is the shape of a held brush or image (PATINVERT or
// SRCINVERT around a fill): the image is clipped to the path and cut to the
// bounds of the clip regions of both; a 1-bit pattern of the path's brush
// becomes the image's mask (tiled to its size), a 4- or 8-bit one makes the
// image transparent where the pattern is not black. False when nothing of
// the image is left to draw.
bool ApplyPathToPendingImage(const PathRecord* path, PendingImage* image);
