// The usage reports the driver hands to the suite's report sender
// (report_sender.h): when a job starts or is cancelled, how it ended, and
// whether all of its fonts could be embedded. Each report is a form
// (report_form.h) of the event "pdf_virtualprinter_usagesurvey" or
// "pdf_virtualprinter_font". Every call runs on the rendering thread,
// throws nothing and waits for nobody: a report that cannot be built or
// handed off is dropped, and printing goes on.
//
// The start report holds, in this order: "click" (the click text, "start"
// when none), "filename" (the document name), "appname" (the printing
// process's image name), "sysinfo_version" (the system's description) and
// "sysinfo_bit" ("64" on a 64-bit processor, else "32"), each as the
// printing user's switches allow, then "version" (the module's file
// version). The switches are the DWORD values "FileName_NeedReport",
// "UserSoftware_NeedReport" and "SystemInfo_NeedReport" of
// "\\.\Software\Velmora\Verezi\6.0\pdf\Application Settings" in the hive of
// the printing session's user (registry_access.h); a switch that cannot be
// read is on. A value that the ANSI code page cannot hold makes the form
// UTF-8.
//
// The report marker (the device record's GUID) says whether a start report
// is outstanding: all zero when not.
#pragma once

#include <string>

#include "common/vl_types.h"
#include "windows.h"

extern const char16_t kReportSwitchesKey[];

// Hands off the start report (click "start", "cancel", or null for
// "start") for a job rendered by the printing process, and sets the marker
// to a new GUID (all zero when the report was not handed off; all 0x0C
// bytes when no GUID could be made).
void StartUsageReport(GUID* marker, const char16_t* documentName, const char16_t* imageName,
                      const char16_t* click, DWORD printingProcessId);

// Reports how the job ended: "done" (marker set, ended), "abnormal_done"
// (set, not ended), "abnormal_start" (clear, ended), nothing (clear, not
// ended). FALSE, with the marker kept, when the report could not be handed
// off; otherwise TRUE with the marker cleared.
BOOL ReportJobEnd(GUID* marker, BOOL ended);

// Reports "font" = value ("embed" or "unembed"; empty for null).
void ReportFontEmbedding(const char16_t* value);

// A usage-survey form holding only "click"; TRUE when it was handed off.
BOOL SendUsageEvent(const char16_t* click);

// "<ProductName> <CurrentVersion> <service pack> (Build: <build>)" of the
// machine's keys and version, on the process heap (HeapFree); null when
// they cannot be read.
char16_t* GetOsDescription();

// The module's file version "a.b.c.d" into text (capacity characters with
// the terminator); FALSE when the module has none or it does not fit.
BOOL GetDriverVersionString(char16_t* text, size_t capacity);
