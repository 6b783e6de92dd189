// A print job's life on a device: DrvStartDoc chooses where the PDF file
// goes and opens the output document and the job's drawing state,
// DrvStartPage and DrvSendPage (or DrvStartBanding and DrvNextBand: one band
// a page) add and end pages, DrvEndDoc closes the document and hands the
// file on (ddi_entries.h).
//
// Modes: the direct mode (0) writes into a fresh time-stamped folder under
// the temporary directory while a progress window runs, and hands the file
// to the cloud service; the chosen mode (1), for a job of the suite (the
// named event "_ZOVUVUD_EVENT_QOR_" exists) or a document name that begins
// with ":", takes its path from host integration, shows no window, and opens
// the file in the viewer unless the path came after ":".
//
// What the lifecycle promises beyond that:
//  - a null document name: DrvStartDoc answers TRUE and sets nothing up;
//    every page, band and drawing call of that device then answers FALSE;
//  - a job without pages gets one blank page of the device's size;
//  - DrvStartPage answers FALSE when the page cannot be added, DrvSendPage
//    when the page could not be written, and DrvEndDoc when the file is not
//    complete; such a file is removed and neither reported as printed nor
//    handed on;
//  - a job ended with ED_ABORTDOC (the application aborted it) is dropped:
//    its document is closed unfinished and the file it wrote removed (in
//    the direct mode with its folder when empty), a file that was at a
//    chosen path stays as it was; DrvEndDoc answers TRUE, the job is
//    reported as not ended (no font report) and nothing is opened or
//    handed on;
//  - a device disabled while it still has a job closes that job's file as a
//    complete one once the progress window's thread has ended.
#pragma once

struct DeviceRecord;

// The document of the device's job takes the device's resolution (after
// DrvResetPDEV moved the job to it).
void AdoptJobResolution(DeviceRecord* record);
// Ends a job the device still holds (DrvDisablePDEV): its file is closed as
// a complete one and everything of the job is freed.
void CloseAbandonedJob(DeviceRecord* record);
