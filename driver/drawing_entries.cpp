// The drawing calls GDI sends to the hooked surface whose translation into
// drawing records is not here yet (brushes, bitmap transfers): until it is,
// a call of a job draws nothing and succeeds, and a call without a job
// fails. Glyph runs are ddi_text.cpp's, strokes and fills ddi_paths.cpp's.
#include "driver/ddi_entries.h"
#include "driver/device_record.h"
#include "driver/driver_guard.h"
#include "driver/job_drawing_state.h"

namespace {

// Whether the surface belongs to a device with a document in progress.
BOOL HasJob(SURFOBJ* surface) {
  return CallGuarded<BOOL>(FALSE, [&] {
    const DeviceRecord* record = DeviceOf(surface);
    return record && record->job && record->job->GetDocument() ? TRUE : FALSE;
  });
}

}  // namespace

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*,
               POINTL*, ROP4) {
  return HasJob(psoTrg);
}

BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL*, RECTL*,
                   RECTL*, POINTL*, ULONG) {
  return HasJob(psoDest);
}

BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*) {
  // GDI also copies from the device's surface into its own bitmaps.
  return HasJob(psoDest) || HasJob(psoSrc) ? TRUE : FALSE;
}

BOOL DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
  return CallGuarded<BOOL>(FALSE, [&] { return pbo ? TRUE : FALSE; });
}
