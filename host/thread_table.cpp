#include "host/thread_table.h"

#include <new>

namespace PdfShell {
namespace {

constexpr DWORD kSpinCount = 4000;
constexpr DWORD kWakeWait = 1000;

Impl::_ThreadTbl g_table;

// The module lock, left on every path.
class TableLock {
 public:
  TableLock() { EnterCriticalSection(&g_table.lock); }
  ~TableLock() { LeaveCriticalSection(&g_table.lock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// The APC that wakes a waiting viewer thread; the wake itself is the
// message.
void WakeUp(ULONG_PTR) {}

}  // namespace

BOOL InitThreadTableLock() {
  if (g_table.lockReady) return TRUE;
  if (!InitializeCriticalSectionAndSpinCount(&g_table.lock, kSpinCount)) return FALSE;
  g_table.lockReady = true;
  return TRUE;
}

void DeleteThreadTableLock() {
  if (!g_table.lockReady) return;
  g_table.lockReady = false;
  DeleteCriticalSection(&g_table.lock);
}

bool ThreadTable::Insert(HANDLE thread) {
  if (!g_table.lockReady) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  TableLock lock;
  try {
    g_table.threads.insert(thread);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  return true;
}

void ThreadTable::RemoveThread(HANDLE thread) {
  if (!g_table.lockReady) return;
  bool removed = false;
  {
    TableLock lock;
    // The entry is the caller's only while the handle names the caller: once
    // the drain has taken and closed the caller's handle, the system may
    // give the same value to a newer thread, whose entry is not ours.
    auto entry = g_table.threads.find(thread);
    if (entry != g_table.threads.end() && GetThreadId(thread) == GetCurrentThreadId()) {
      g_table.threads.erase(entry);
      removed = true;
    }
  }
  if (removed) CloseHandle(thread);
}

HANDLE ThreadTable::PopFirst() {
  if (!g_table.lockReady) return nullptr;
  TableLock lock;
  if (g_table.threads.empty()) return nullptr;
  HANDLE first = *g_table.threads.begin();
  g_table.threads.erase(g_table.threads.begin());
  return first;
}

void ThreadTable::Shutdown() {
  for (HANDLE thread = PopFirst(); thread; thread = PopFirst()) {
    // A thread that has ended already refuses the call; it is waited for
    // all the same.
    QueueUserAPC(&WakeUp, thread, 0);
    WaitForSingleObject(thread, kWakeWait);
    CloseHandle(thread);
  }
}

size_t ThreadTable::Count() {
  if (!g_table.lockReady) return 0;
  TableLock lock;
  return g_table.threads.size();
}

}  // namespace PdfShell
