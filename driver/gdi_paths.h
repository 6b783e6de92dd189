// GDI's paths and clip regions as drawing records: a PATHOBJ's figures, a
// CLIPOBJ's shape, and the path record of a stroke or a fill with its line
// attributes and brush. The records point into nothing of GDI's but a
// pattern brush's pixels (valid during the call; a record kept past it is
// copied, CopyPathRecord).
#pragma once

#include <vector>

#include "driver/drawing_records.h"

class JobOutput;

// Every batch of the path as one figure, its PATHDATA flags and its points
// as GDI gives them. False for a null path or a batch GDI cannot have made.
bool EnumeratePath(PATHOBJ* path, std::vector<PathFigure>* out);

// A clip region's shape: empty for none (null or DC_TRIVIAL), one integer
// rectangle for DC_RECT, the region's outline for DC_COMPLEX (its points in
// 28.4, whatever the outline's all-integers flag says), even-odd. False for
// a region whose outline cannot be had.
bool GetClipPath(CLIPOBJ* clip, ClipShape* out);

// The record of DrvStrokePath's arguments: false when there is nothing to
// stroke (no path or line attributes) or the clip cannot be had. Geometric
// widths and dashes are in device pixels (the world transform's scale
// applied), or in world units with the transform as the line's pen
// transform when it stretches some directions more than others; cosmetic
// ones as GDI gives them.
bool GetStrokeAttributes(PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform, BRUSHOBJ* brush,
                         LINEATTRS* line, PathRecord* out);
// The record of DrvFillPath's arguments; a brush that is not solid is the
// output's brush fill (its realized pattern). False when there is nothing to
// fill or the clip or the brush cannot be had.
bool GetFillAttributes(PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, FLONG options,
                       JobOutput* output, PathRecord* out);
