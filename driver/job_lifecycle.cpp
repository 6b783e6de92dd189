#include "driver/job_lifecycle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/ddi_entries.h"
#include "driver/device_record.h"
#include "driver/driver_guard.h"
#include "driver/host_services.h"
#include "driver/job_drawing_state.h"
#include "driver/output_file.h"
#include "driver/pdf_output.h"
#include "driver/progress_thread.h"
#include "host/file_names.h"
#include "host/gdi_owner.h"
#include "host/output_choice.h"

namespace {

// A wide string on the process heap, freed at the end of its scope.
struct HeapText {
  char16_t* text;
  ~HeapText() {
    if (text) HeapFree(GetProcessHeap(), 0, text);
  }
};

// The job of the device behind the surface, while it has a document.
JobDrawingState* JobOf(SURFOBJ* surface) {
  DeviceRecord* record = DeviceOf(surface);
  JobDrawingState* job = record ? record->job : nullptr;
  return job && job->GetDocument() ? job : nullptr;
}

// The length of a path that fits in MAX_PATH characters with its
// terminator, or MAX_PATH.
size_t FittingLength(const char16_t* path) { return std::find(path, path + MAX_PATH, u'\0') - path; }

// A direct-mode job's path: its file name in a fresh folder under the
// temporary directory.
bool MakeDirectPath(const char16_t* documentName, char16_t* path) {
  char16_t fileName[MAX_PATH] = {};
  if (!MakeOutputFileName(documentName, fileName)) return false;
  char16_t temp[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return false;
  SYSTEMTIME now;
  GetLocalTime(&now);
  char16_t folder[MAX_PATH] = {};
  if (!MakeFreshOutputFolder(temp, now, folder)) return false;
  if (!JoinOutputPath(folder, fileName, path)) {
    RemoveDirectoryW(folder);
    return false;
  }
  return true;
}

BOOL StartDocument(DeviceRecord* record, const char16_t* documentName, DWORD jobId) {
  // One document at a time: an open one is never dropped for another.
  if (record->job && record->job->GetDocument()) return FALSE;
  JobHostServices* services = GetJobHostServices();
  record->pathGiven = 0;
  std::memset(record->outputPath, 0, sizeof record->outputPath);
  std::memset(record->writtenPath, 0, sizeof record->writtenPath);
  HeapText image{GetGdiHandleOwnerImageName(record->surface)};
  const DWORD printing = GetGdiHandleOwnerPid(record->surface);

  char16_t path[MAX_PATH] = {};
  u8 mode = 0;
  if (documentName[0] != u':' && !services->IsSuiteJob()) {
    if (!MakeDirectPath(documentName, path)) return FALSE;
  } else {
    mode = 1;
    if (!services->RequestOutputPath(printing, documentName, path, &record->pathGiven)) {
      if (GetLastError() == ERROR_CANCELLED) {
        GUID unused{};
        services->StartUsageReport(&unused, documentName, image.text, u"cancel");
      }
      return FALSE;
    }
  }
  // A failure from here on removes what the job made: its file once it
  // exists (the Desktop file made for it too), and the direct mode's own
  // folder.
  auto fail = [&](bool fileMade) {
    if (fileMade) RemoveJobOutputFile(record->writtenPath, mode, printing);
    else if (mode == 0) RemoveJobOutputFolder(path);
    else if (ClaimOutputReservation(path)) RemoveJobOutputFile(path, mode, printing);
    std::memset(record->outputPath, 0, sizeof record->outputPath);
    std::memset(record->writtenPath, 0, sizeof record->writtenPath);
    return FALSE;
  };
  const size_t length = FittingLength(path);
  if (length == 0 || length == MAX_PATH) return fail(false);
  std::memcpy(record->outputPath, path, (length + 1) * sizeof(char16_t));

  services->StartUsageReport(&record->report, documentName, image.text, u"start");
  HANDLE file = OpenJobOutputFile(path, mode, printing, record->writtenPath);
  if (file == INVALID_HANDLE_VALUE) return fail(false);
  PdfOutputDocument* document = CreateOutputDocumentOnFile(file, record->maxDpi, 0);
  if (!document) return fail(true);
  JobDrawingState* job = record->job;
  if (!job) {
    job = new (std::nothrow) JobDrawingState;
    if (!job) {
      DiscardOutputDocument(document);
      return fail(true);
    }
    record->job = job;
  }
  if (mode == 0) {
    StartProgressWindow(job);  // without a thread the job goes on without a window
  } else {
    job->SetProgressWindow(nullptr);
    job->SetProgressThread(nullptr);
  }
  job->Reset();
  job->SetDocument(document);
  job->SetJobId(jobId);
  job->SetMode(mode);
  *job->GetPageCounter() = 0;
  return TRUE;
}

// A page of the device's size becomes the job's current one; false when it
// cannot be added (the document then lacks it).
bool BeginPage(DeviceRecord* record, JobDrawingState* job) {
  u32* counter = job->GetPageCounter();
  ++*counter;
  ShowProgressPage(job, *counter);
  PdfOutputDocument* document = job->GetDocument();
  const i32 index = AddOutputPage(document, record->widthPt, record->heightPt);
  PdfOutputPage* page = GetOutputPage(document, index);
  job->ClearRopState();
  if (!page) {
    job->NoteOutputFailure();
    return false;
  }
  job->SetPage(page);
  job->SetCanvas(GetOutputCanvas(page));
  return true;
}

// Writes what is pending and ends the current page; false when the page did
// not reach the file whole.
bool EndPage(JobDrawingState* job) {
  const u32 none[3] = {0, 0, 0};
  job->Flush(kDrawPageEnd, none);
  PdfOutputPage* page = job->GetPage();
  if (!page) return true;
  const bool written = EndOutputPage(page);
  job->SetPage(nullptr);
  if (!written) job->NoteOutputFailure();
  return written;
}

// Ends the job's document as a complete file: its last page (one blank
// page of the device's size for a document without pages, shown in the
// progress window like any other), then the window's thread is ended and
// the tail written. True when the file is complete; *threadEnded says
// whether the window's thread has ended.
bool CompleteDocument(DeviceRecord* record, JobDrawingState* job, bool reportFonts, bool* threadEnded) {
  PdfOutputDocument* document = job->GetDocument();
  if (job->GetPage()) EndPage(job);
  if (GetOutputPageCount(document) == 0 && BeginPage(record, job)) EndPage(job);
  *threadEnded = StopProgressWindow(job);
  if (reportFonts) {
    std::vector<std::u16string> unembedded;
    GetUnembeddedFonts(document, &unembedded);
    GetJobHostServices()->ReportFontEmbedding(unembedded.empty() ? u"embed" : u"unembed");
  }
  const bool closed = CloseOutputDocument(document);
  job->SetDocument(nullptr);
  return closed && !job->OutputFailed();
}

// Frees the device's job; one whose progress thread still runs is kept
// (emptied) for that thread, which holds it.
void FreeJob(DeviceRecord* record, bool threadEnded) {
  JobDrawingState* job = record->job;
  record->job = nullptr;
  job->Reset();
  if (threadEnded) delete job;
}

BOOL EndDocument(DeviceRecord* record, FLONG flags) {
  JobHostServices* services = GetJobHostServices();
  JobDrawingState* job = record->job;
  if (!job || !job->GetDocument()) {
    services->ReportJobEnd(&record->report, TRUE);
    return FALSE;
  }
  const bool aborted = (flags & ED_ABORTDOC) != 0;
  const u32 pathGiven = record->pathGiven;
  const u8 mode = job->GetMode();
  char16_t path[MAX_PATH], written[MAX_PATH];
  std::memcpy(path, record->outputPath, sizeof path);
  std::memcpy(written, record->writtenPath, sizeof written);
  path[MAX_PATH - 1] = written[MAX_PATH - 1] = 0;
  std::memset(record->outputPath, 0, sizeof record->outputPath);
  std::memset(record->writtenPath, 0, sizeof record->writtenPath);
  const DWORD printing = GetGdiHandleOwnerPid(record->surface);

  bool completed = false;
  bool threadEnded = true;
  if (aborted) {
    threadEnded = StopProgressWindow(job);
    DiscardOutputDocument(job->GetDocument());
    job->SetDocument(nullptr);
  } else {
    completed = CompleteDocument(record, job, true, &threadEnded);
  }
  FreeJob(record, threadEnded);
  if (!completed) RemoveJobOutputFile(written, mode, printing);
  else completed = PlaceJobOutputFile(path, written, printing);
  services->ReportJobEnd(&record->report, completed ? TRUE : FALSE);
  if (completed) {
    auto* copy = static_cast<char16_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof path));
    if (copy) {
      std::memcpy(copy, path, sizeof path);
      services->OpenFinishedPdf(pathGiven, mode, copy);
    }
  }
  return aborted || completed ? TRUE : FALSE;
}

}  // namespace

void AdoptJobResolution(DeviceRecord* record) {
  if (record && record->job) SetOutputResolution(record->job->GetDocument(), record->maxDpi);
}

void CloseAbandonedJob(DeviceRecord* record) {
  if (!record || !record->job) return;
  JobDrawingState* job = record->job;
  bool threadEnded = true;
  if (job->GetDocument()) {
    const DWORD printing = GetGdiHandleOwnerPid(record->surface);
    if (CompleteDocument(record, job, false, &threadEnded)) {
      PlaceJobOutputFile(record->outputPath, record->writtenPath, printing);
    } else {
      RemoveJobOutputFile(record->writtenPath, job->GetMode(), printing);
    }
  } else {
    threadEnded = StopProgressWindow(job);
  }
  std::memset(record->outputPath, 0, sizeof record->outputPath);
  std::memset(record->writtenPath, 0, sizeof record->writtenPath);
  FreeJob(record, threadEnded);
}

// --- The entries ------------------------------------------------------------------

BOOL DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  const BOOL started = CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!pwszDocName) return TRUE;  // nothing is set up: the job's later calls fail
    DeviceRecord* record = DeviceOf(pso);
    return record ? StartDocument(record, pwszDocName, dwJobId) : FALSE;
  });
  if (!started) SetLastError(0);
  return started;
}

BOOL DrvStartPage(SURFOBJ* pso) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    JobDrawingState* job = JobOf(pso);
    return job && BeginPage(DeviceOf(pso), job) ? TRUE : FALSE;
  });
}

BOOL DrvSendPage(SURFOBJ* pso) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    JobDrawingState* job = JobOf(pso);
    return job && EndPage(job) ? TRUE : FALSE;
  });
}

BOOL DrvStartBanding(SURFOBJ*, POINTL* pptl) {
  return CallGuarded<BOOL>(FALSE, [&] {
    if (pptl) *pptl = POINTL{0, 0};
    return TRUE;
  });
}

BOOL DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    // One band a page: the band after the first is none.
    if (!pptl || pptl->x == -1 || pptl->y == -1) return TRUE;
    *pptl = POINTL{-1, -1};
    JobDrawingState* job = JobOf(pso);
    return job && EndPage(job) ? TRUE : FALSE;
  });
}

BOOL DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  return CallGuarded<BOOL>(FALSE, [&]() -> BOOL {
    DeviceRecord* record = DeviceOf(pso);
    return record ? EndDocument(record, fl) : FALSE;
  });
}
