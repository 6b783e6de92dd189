// The hand-off of a usage report to the suite's report sender, virud.exe,
// which does the sending. The encoded form (report_form.h) travels in a
// shared block (shared_block.h) holding the text in UTF-16 with its
// terminator, (n + 1) x 2 bytes for n characters, open to the system and to
// this process's account, as which the sender runs. The sender inherits
// that block's handle and no other, and is told where it is on its command
// line (at most 1024 characters; note the comma):
//
//   <sender> <event> 0x<handle>, 0x<bytes>
//
// (hexadecimal, lower case; the sender's path quoted when it holds a
// blank). The sender is "3\virud.exe" in the machine's printer-driver
// folder, or, when that file is missing, "virud.exe" in this module's
// folder; the folder it is in is its working folder. Nothing waits for it.
#pragma once

#include <string>

#include "common/vl_types.h"
#include "host/report_form.h"
#include "windows.h"

// The printer-driver folder of this machine on the process heap
// (HeapFree), or null.
char16_t* GetPrinterDriverDirectory();

// The steps that tests see on their own.
// The block holding text (its size in bytes in *bytes): open to the system
// and to this process's account; null with the last error.
HANDLE CreateReportBlock(const std::u16string& text, DWORD* bytes);
// The sender's command line; false (ERROR_OUTOFMEMORY) when it is longer
// than 1024 characters.
bool BuildSenderCommandLine(const char16_t* sender, const char16_t* eventName, HANDLE block, DWORD bytes,
                            std::u16string* line);

// Starts the sender with the event and the form. TRUE when it was started;
// FALSE with the last error otherwise (ERROR_OUTOFMEMORY where no other
// status applies). Throws what the form's encoding throws.
BOOL SendReportToHelper(const char16_t* eventName, const HttpAgentImpl::Forms::Form& form);
