// The module lock and the table of the threads that wait to start the
// viewer (result_handoff.h).
//
// The module is loaded into processes it does not own (the spooler, the
// printing application, rundll32) and must leave nothing of its own running
// when it goes. A viewer thread is registered in the table from before it
// runs until its exit step. When the module is detached from the process
// (DllMain) the table is drained: each registered thread is woken with an
// APC, which ends its alertable wait so that it starts nothing, and is
// waited for up to 1000 ms. The detach holds the loader's lock, through
// which a thread's end passes, so the wait is the bound: a woken thread has
// left the module's code long before it, but it ends only after the detach.
//
// Handles: whoever takes a thread's entry out of the table owns the thread's
// handle and closes it: the thread itself in its exit step, or the drain,
// which waits on it first. So no handle is closed twice or waited on after
// it was closed.
//
// The lock: made when the module is attached to a process (DllMain) and
// deleted when it is detached, after the drain. Only the table is guarded by
// it, and it is never held while anyone waits.
#pragma once

#include <set>

#include "common/vl_types.h"
#include "windows.h"

namespace PdfShell {

namespace Impl {

// The registered thread handles, ordered by value, and the module lock that
// guards them.
struct _ThreadTbl {
  CRITICAL_SECTION lock{};
  bool lockReady = false;  // changed only at the module's attach and detach
  std::set<HANDLE> threads;
};

}  // namespace Impl

// The module lock with the spin count 4000; FALSE (which fails the
// module's load) when it cannot be made.
BOOL InitThreadTableLock();
// Deletes the module lock (the module's detach).
void DeleteThreadTableLock();

class ThreadTable {
 public:
  // Registers a thread (created suspended, before it is resumed); false,
  // with nothing registered, when the lock is not ready (ERROR_NOT_READY:
  // the module was never attached) or memory runs out.
  static bool Insert(HANDLE thread);
  // A thread's exit step, called by that thread with its own handle: takes
  // its entry out of the table and, when it was still there, closes the
  // handle (otherwise the drain owns it). An entry under that value that
  // names another thread is left alone.
  static void RemoveThread(HANDLE thread);
  // Takes the smallest handle out of the table (its taker owns it); null
  // when the table is empty.
  static HANDLE PopFirst();
  // Drains the table: wakes each thread with an APC and waits for it up to
  // 1000 ms, then closes its handle. The lock stays.
  static void Shutdown();
  // The number of registered threads.
  static size_t Count();
};

}  // namespace PdfShell
