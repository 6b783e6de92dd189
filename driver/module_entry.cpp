#include "driver/module_entry.h"

#include "host/thread_table.h"

BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return PdfShell::InitThreadTableLock();
    case DLL_PROCESS_DETACH:
      PdfShell::ThreadTable::Shutdown();
      PdfShell::DeleteThreadTableLock();
      return TRUE;
    default:
      return TRUE;
  }
}
