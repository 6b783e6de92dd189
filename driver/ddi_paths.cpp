// DrvStrokePath and DrvFillPath: GDI's path with its line attributes, brush
// and clip becomes a path record, which the job's recogniser draws, holds
// (the XOR fill idiom) or drops. A path that cannot be recorded (no line
// attributes, a clip or brush that cannot be had) is not drawn, and the call
// still succeeds.
#include "driver/ddi_entries.h"
#include "driver/device_record.h"
#include "driver/driver_guard.h"
#include "driver/gdi_paths.h"
#include "driver/job_drawing_state.h"
#include "driver/job_output.h"

namespace {

JobDrawingState* JobOf(SURFOBJ* surface) {
  DeviceRecord* record = DeviceOf(surface);
  return record && record->job && record->job->GetDocument() ? record->job : nullptr;
}

}  // namespace

BOOL DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL*,
                   LINEATTRS* plineattrs, MIX mix) {
  return CallGuarded<BOOL>(FALSE, [&] {
    JobDrawingState* job = JobOf(pso);
    if (!job) return FALSE;
    const u32 arguments[3] = {0, 0, mix};
    if (!job->Flush(kDrawStrokePath, arguments)) return TRUE;
    PathRecord path;
    if (GetStrokeAttributes(ppo, pco, pxo, pbo, plineattrs, &path)) {
      TranslatePathDrawing(job, kDrawStrokePath, &path);
    }
    return TRUE;
  });
}

BOOL DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                 FLONG flOptions) {
  return CallGuarded<BOOL>(FALSE, [&] {
    JobDrawingState* job = JobOf(pso);
    if (!job) return FALSE;
    const u32 arguments[3] = {0, 0, mix};
    if (!job->Flush(kDrawFillPath, arguments)) return TRUE;
    PathRecord path;
    if (GetFillAttributes(ppo, pco, pbo, pptlBrushOrg, flOptions, GetDriverJobOutput(), &path)) {
      TranslatePathDrawing(job, kDrawFillPath, &path);
    }
    return TRUE;
  });
}
