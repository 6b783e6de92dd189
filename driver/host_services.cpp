#include "driver/host_services.h"

#include <atomic>
#include <cstring>

#include "host/output_choice.h"
#include "winuser.h"

namespace {

// The host services the lifecycle calls, as far as host integration has
// them: the suite's event is looked up, the output path and the progress
// window are host integration's; the reports and the hand-off answer as
// absent services.
class DriverHostServices final : public JobHostServices {
 public:
  // The suite marks its jobs with a named event that the driver never makes.
  bool IsSuiteJob() override {
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"_ZOVUVUD_EVENT_QOR_");
    if (!event) return false;
    CloseHandle(event);
    return true;
  }

  BOOL RequestOutputPath(DWORD printingProcessId, const char16_t* documentName, char16_t* path,
                         u32* pathGiven) override {
    return ::RequestOutputPath(printingProcessId, documentName, path, pathGiven);
  }

  // No report is handed off: the marker stays clear.
  void StartUsageReport(GUID* marker, const char16_t*, const char16_t*, const char16_t*) override {
    if (marker) std::memset(marker, 0, sizeof *marker);
  }
  BOOL ReportJobEnd(GUID* marker, BOOL) override {
    if (marker) std::memset(marker, 0, sizeof *marker);
    return TRUE;
  }
  void ReportFontEmbedding(const char16_t*) override {}

  DWORD RunProgressWindow(ProgressStartBlock* start) override {
    RunProgressDialog(*start);
    return 0;
  }
  void SetProgressText(HWND window, int control, const char16_t* text) override {
    SetDlgItemTextW(window, control, text);
  }
  void PlaceProgressWindow(HWND window) override { ::PlaceProgressWindow(window); }

  // Neither the viewer nor the cloud service is there.
  void OpenFinishedPdf(u32, u8, char16_t* path) override {
    if (path) HeapFree(GetProcessHeap(), 0, path);
  }
};

std::atomic<JobHostServices*> g_services{nullptr};

}  // namespace

JobHostServices* GetDriverHostServices() {
  static DriverHostServices services;
  return &services;
}

JobHostServices* GetJobHostServices() {
  JobHostServices* services = g_services.load();
  return services ? services : GetDriverHostServices();
}

JobHostServices* SetJobHostServices(JobHostServices* services) {
  JobHostServices* before = g_services.exchange(services);
  return before ? before : GetDriverHostServices();
}
