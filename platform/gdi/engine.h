// The print engine: loads a driver module as GDI does and plays a job
// through its DDI table, building the DDI objects GDI would hand it.
#pragma once

#include <memory>
#include <string>

#include "job.h"
#include "winddi.h"

namespace ztp_gdi {

// A loaded driver module exporting DrvEnableDriver (required),
// DrvQueryDriverInfo and DrvDisableDriver, loaded and freed through the
// platform's loader, which calls the module's entry point. As GDI does, the
// engine enables the driver once when it loads the module and disables it
// once before it unloads it; the jobs in between share the driver.
class DriverModule {
 public:
  // Null with a message when the module cannot be loaded, lacks
  // DrvEnableDriver, is not a user-mode driver or cannot be enabled.
  static std::unique_ptr<DriverModule> Load(const std::string& path, std::string* error);
  // Disables the driver and unloads the module.
  ~DriverModule();
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  PFN_DrvEnableDriver enableDriver = nullptr;
  PFN_DrvDisableDriver disableDriver = nullptr;
  PFN_DrvQueryDriverInfo queryDriverInfo = nullptr;
  void* Symbol(const char* name) const;
  // The DDI functions DrvEnableDriver gave.
  const DRVENABLEDATA& ddi() const { return ddi_; }

 private:
  DriverModule() = default;
  void* handle_ = nullptr;
  bool enabled_ = false;
  DRVENABLEDATA ddi_{};
};

struct PlayOptions {
  std::u16string documentName;  // what DrvStartDoc receives
  DWORD jobId = 1;
  std::u16string deviceName = u"ztp PDF";
  // Glyph runs of up to this many glyphs come with STROBJ::pgp; longer
  // ones are enumerated in batches of this size.
  ULONG glyphBatch = 64;
  // Points per PATHOBJ_bEnum batch (0: one batch per run of a figure).
  ULONG pathBatch = 0;
  // Bands per page at most before the engine gives up on the driver.
  int maxBands = 10000;
  // At the end of the job the engine waits up to this long (in
  // milliseconds; 0: not at all) for the threads the driver started during
  // the job to end, as the process of a printing application that stays
  // open lets them.
  DWORD driverThreadsWait = 0;
};

struct PlayResult {
  bool ok = false;
  // Not ok because of the job, not the driver: its geometry does not fit
  // the device's coordinates, or a page read while playing is at fault.
  bool refused = false;
  std::string message;  // the failing driver call (or the job's fault) when not ok
};

PlayResult PlayJob(DriverModule& module, const Job& job, const PlayOptions& options);

}  // namespace ztp_gdi
