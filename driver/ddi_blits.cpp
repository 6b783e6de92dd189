// The bitmap transfers GDI sends to the page: DrvBitBlt, DrvStretchBlt and
// DrvCopyBits. Each settles the job's pending drawing first (Flush), then
// converts its arguments (blit_conversions.h) and hands the image to the
// job's recogniser. Only transfers onto the device's own surface are
// recorded; a transfer that cannot be converted draws nothing and still
// succeeds. 16-bit sources are converted to 24 bits: by the driver for
// DrvBitBlt and DrvCopyBits, by GDI (EngStretchBlt, which calls back) for
// DrvStretchBlt. A DrvCopyBits from the page into a bitmap of GDI's (a
// read-back) writes white paper into that bitmap.
#include "driver/blit_conversions.h"
#include "driver/ddi_entries.h"
#include "driver/device_record.h"
#include "driver/driver_guard.h"
#include "driver/job_drawing_state.h"
#include "driver/surface_capture.h"

namespace {

// The device of a transfer: the target's, else the source's (GDI also copies
// from the device's surface into its own bitmaps); null without a job.
DeviceRecord* TransferDevice(SURFOBJ* target, SURFOBJ* source) {
  DeviceRecord* record = DeviceOf(target);
  if (!record) record = DeviceOf(source);
  return record && record->job && record->job->GetDocument() ? record : nullptr;
}

// Whether a surface is the device's page surface.
bool IsPageSurface(const DeviceRecord* record, const SURFOBJ* surface) {
  return surface && (surface->iType == STYPE_DEVICE || surface->iType == STYPE_DEVBITMAP) &&
         surface->hsurf == record->surface && record->surfaceFormat == BMF_24BPP;
}

bool IsEngineBitmap(const SURFOBJ* surface) { return surface && surface->iType == STYPE_BITMAP; }

// A 16-bit source replaced by its 24-bit copy; false when it cannot be made.
bool UseTrueColor(SURFOBJ** source, XLATEOBJ** translation, TrueColorSurface* copy) {
  if (!*source || (*source)->iBitmapFormat != BMF_16BPP) return true;
  if (!copy->Convert(*source, *translation)) return false;
  *source = copy->Surface();
  *translation = nullptr;  // the copy's colours are the device's
  return true;
}

}  // namespace

BOOL DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
               POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    DeviceRecord* record = TransferDevice(psoTrg, psoSrc);
    if (!record) return FALSE;
    JobDrawingState* job = record->job;
    const u32 arguments[3] = {rop4, 0, 0};
    if (!job->Flush(kDrawBitBlt, arguments) || !IsPageSurface(record, psoTrg)) return TRUE;
    TrueColorSurface trueColor;
    if (!UseTrueColor(&psoSrc, &pxlo, &trueColor)) return TRUE;
    const BlitArguments blit{psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4};
    PendingImage image;
    if (ConvertBlitBitmap(job, blit, &image)) job->QueueImage(kDrawBitBlt, &blit, &image, true);
    return TRUE;
  });
}

BOOL DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                   ULONG iMode) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    DeviceRecord* record = TransferDevice(psoDest, psoSrc);
    if (!record) return FALSE;
    JobDrawingState* job = record->job;
    const u32 arguments[3] = {0, psoSrc ? psoSrc->iBitmapFormat : 0, 0};
    const bool recorded = job->Flush(kDrawStretchBlt, arguments);
    if (iMode > HALFTONE || !IsPageSurface(record, psoDest)) return TRUE;
    if (!recorded) {
      // A 16-bit source: GDI converts it and calls again.
      return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask,
                           iMode);
    }
    PendingImage image;
    if (prclDest && prclSrc &&
        ConvertStretchBitmap(job, psoSrc, pco, pxlo, *prclDest, *prclSrc, &image)) {
      job->QueueImage(kDrawStretchBlt, nullptr, &image, true);
    }
    return TRUE;
  });
}

BOOL DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                 POINTL* pptlSrc) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    DeviceRecord* record = TransferDevice(psoDest, psoSrc);
    if (!record) return FALSE;
    JobDrawingState* job = record->job;
    const u32 arguments[3] = {0, 0, 0};
    if (!job->Flush(kDrawCopyBits, arguments) || !prclDest) return TRUE;
    if (IsPageSurface(record, psoSrc) && IsEngineBitmap(psoDest)) {
      // GDI reads the page back into a bitmap of its own: the copy's target
      // is given what the driver knows of the page. Nothing is drawn.
      ReadPageBack(psoDest, pco, *prclDest);
      return TRUE;
    }
    if (!IsEngineBitmap(psoSrc) || !IsPageSurface(record, psoDest) || !pptlSrc) return TRUE;
    TrueColorSurface trueColor;
    if (!UseTrueColor(&psoSrc, &pxlo, &trueColor)) return TRUE;
    PendingImage image;
    if (ConvertCopyBitsBitmap(job, psoSrc, pco, pxlo, *prclDest, *pptlSrc, &image)) {
      job->QueueImage(kDrawCopyBits, nullptr, &image, true);
    }
    return TRUE;
  });
}
