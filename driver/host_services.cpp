#include "driver/host_services.h"

#include <atomic>

#include "host/gdi_owner.h"
#include "host/output_choice.h"
#include "host/result_handoff.h"
#include "host/usage_reports.h"
#include "winuser.h"

namespace {

// The process that renders the job: the driver draws in the process that
// prints, whose user the reports and the hand-off are for.
DWORD RenderingProcess() { return GetGdiHandleOwnerPid(nullptr); }

// The host services the lifecycle calls: the suite's event is looked up;
// the output path, the progress window, the reports and the hand-off are
// host integration's.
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

  void StartUsageReport(GUID* marker, const char16_t* documentName, const char16_t* imageName,
                        const char16_t* click) override {
    ::StartUsageReport(marker, documentName, imageName, click, RenderingProcess());
  }
  BOOL ReportJobEnd(GUID* marker, BOOL ended) override { return ::ReportJobEnd(marker, ended); }
  void ReportFontEmbedding(const char16_t* value) override { ::ReportFontEmbedding(value); }

  DWORD RunProgressWindow(ProgressStartBlock* start) override {
    RunProgressDialog(*start);
    return 0;
  }
  void SetProgressText(HWND window, int control, const char16_t* text) override {
    SetDlgItemTextW(window, control, text);
  }
  void PlaceProgressWindow(HWND window) override { ::PlaceProgressWindow(window); }

  void OpenFinishedPdf(u32 pathGiven, u8 mode, char16_t* path) override {
    ::OpenFinishedPdf(pathGiven, mode, path, RenderingProcess());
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
