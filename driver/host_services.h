// What the document lifecycle asks of host integration besides the file
// names and the printing process (host/file_names.h, host/gdi_owner.h):
// whether the suite started the job, the output path of such a job or of
// one whose name gives the path, the
// progress window, the usage reports and the hand-off of the finished file.
//
// The lifecycle reaches all of them through the one JobHostServices object of
// the process. The driver's own (GetDriverHostServices) is host
// integration's: the output path (host/output_choice.h) and the progress
// window (host/progress_window.h); it answers the rest as a machine without
// those services would: no report is sent (the marker stays clear), and
// nothing is opened or handed on. Tests install their own with
// SetJobHostServices.
#pragma once

#include "common/vl_types.h"
#include "host/progress_window.h"
#include "resources/progress_dialog.h"
#include "windows.h"

class JobHostServices {
 public:
  // Whether the job was started by the suite (its named event exists): its
  // path then comes from the save dialog.
  virtual bool IsSuiteJob() = 0;

  // The output path of a job in the chosen mode: a name ":PATH", or the save
  // dialog in the user's session. TRUE with path (MAX_PATH characters) set;
  // FALSE with ERROR_CANCELLED when the user cancelled. *pathGiven becomes 1
  // for a ":" name.
  virtual BOOL RequestOutputPath(DWORD printingProcessId, const char16_t* documentName, char16_t* path,
                                 u32* pathGiven) = 0;

  // Usage reports. StartUsageReport hands off a start (or "cancel") report
  // and sets the marker (all zero when none was sent); ReportJobEnd reports
  // how the job ended and clears the marker (FALSE, with the marker kept,
  // when the report could not be handed off); ReportFontEmbedding reports
  // "embed" or "unembed".
  virtual void StartUsageReport(GUID* marker, const char16_t* documentName, const char16_t* imageName,
                                const char16_t* click) = 0;
  virtual BOOL ReportJobEnd(GUID* marker, BOOL ended) = 0;
  virtual void ReportFontEmbedding(const char16_t* value) = 0;

  // The progress window. RunProgressWindow is the body of the window's
  // thread: it makes the window, announces it (see ProgressStartBlock) also
  // when it could not be made, and runs its messages until WM_QUIT. The
  // other two are called on the rendering thread for a window it announced.
  virtual DWORD RunProgressWindow(ProgressStartBlock* start) = 0;
  virtual void SetProgressText(HWND window, int control, const char16_t* text) = 0;
  // Moves the window to the bottom right corner of the work area.
  virtual void PlaceProgressWindow(HWND window) = 0;

  // The end of a job that was written: opens the file in the viewer (mode
  // 1) or hands it to the cloud service (mode 0), and nothing for a path
  // given after ":". It owns path, a copy on the process heap (HeapFree).
  virtual void OpenFinishedPdf(u32 pathGiven, u8 mode, char16_t* path) = 0;

 protected:
  ~JobHostServices() = default;
};

// The services the driver's jobs use now.
JobHostServices* GetJobHostServices();
// Replaces them (null: the driver's own again); answers the ones before.
JobHostServices* SetJobHostServices(JobHostServices* services);
// The driver's own.
JobHostServices* GetDriverHostServices();
