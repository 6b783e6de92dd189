// The module's exports: GDI asks whether the driver runs in user mode,
// enables it (the table of the DDI functions it implements, in the order
// below) and disables it when it unloads the module.
#include <iterator>

#include "driver/ddi_entries.h"
#include "driver/driver_guard.h"

namespace {

constexpr ULONG kDriverVersion = DDI_DRIVER_VERSION_NT5;
// The oldest engine the driver works with.
constexpr ULONG kOldestEngine = DDI_DRIVER_VERSION_NT4;

template <class F>
PFN Entry(F function) {
  return reinterpret_cast<PFN>(function);
}

const DRVFN kDdiTable[] = {
    {INDEX_DrvEnablePDEV, Entry(&DrvEnablePDEV)},
    {INDEX_DrvCompletePDEV, Entry(&DrvCompletePDEV)},
    {INDEX_DrvResetPDEV, Entry(&DrvResetPDEV)},
    {INDEX_DrvDisablePDEV, Entry(&DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, Entry(&DrvEnableSurface)},
    {INDEX_DrvDisableSurface, Entry(&DrvDisableSurface)},
    {INDEX_DrvStartDoc, Entry(&DrvStartDoc)},
    {INDEX_DrvEndDoc, Entry(&DrvEndDoc)},
    {INDEX_DrvStartPage, Entry(&DrvStartPage)},
    {INDEX_DrvStartBanding, Entry(&DrvStartBanding)},
    {INDEX_DrvNextBand, Entry(&DrvNextBand)},
    {INDEX_DrvSendPage, Entry(&DrvSendPage)},
    {INDEX_DrvTextOut, Entry(&DrvTextOut)},
    {INDEX_DrvBitBlt, Entry(&DrvBitBlt)},
    {INDEX_DrvStretchBlt, Entry(&DrvStretchBlt)},
    {INDEX_DrvCopyBits, Entry(&DrvCopyBits)},
    {INDEX_DrvStrokePath, Entry(&DrvStrokePath)},
    {INDEX_DrvFillPath, Entry(&DrvFillPath)},
    {INDEX_DrvRealizeBrush, Entry(&DrvRealizeBrush)},
};
static_assert(std::size(kDdiTable) == 19);

}  // namespace

BOOL DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    // The whole structure must be there to be filled.
    if (iEngineVersion < kOldestEngine || cj < sizeof(DRVENABLEDATA) || !pded) return FALSE;
    pded->iDriverVersion = kDriverVersion;
    pded->c = static_cast<ULONG>(std::size(kDdiTable));
    pded->pdrvfn = const_cast<DRVFN*>(kDdiTable);
    return TRUE;
  });
}

// The driver keeps nothing of its own to release here: the threads waiting
// to start the viewer go when the module is unloaded (module_entry.h).
void DrvDisableDriver() {
  CallGuardedVoid([] { SetLastError(0); });
}

BOOL DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, DWORD* pcbNeeded) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    if (dwMode != DRVQUERY_USERMODE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (pcbNeeded) *pcbNeeded = sizeof(DWORD);
    if (!pBuffer || cbBuf < sizeof(DWORD)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    *static_cast<DWORD*>(pBuffer) = 1;  // the driver runs in user mode
    return TRUE;
  });
}
