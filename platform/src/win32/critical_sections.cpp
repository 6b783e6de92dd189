// Critical sections over recursive mutexes. The structure's LockSemaphore
// field holds the mutex; LockCount and RecursionCount follow the owner's
// entries, OwningThread its id.
#include <atomic>
#include <mutex>
#include <new>

#include "windows.h"
#include "ztp_platform_settings.h"

namespace {

std::atomic<unsigned> g_failingInitializations{0};

std::recursive_mutex* MutexOf(LPCRITICAL_SECTION section) {
  return static_cast<std::recursive_mutex*>(section->LockSemaphore);
}

// Takes one failure off the count; true when this initialisation fails.
bool TakeFailure() {
  unsigned left = g_failingInitializations.load();
  while (left > 0 && !g_failingInitializations.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

void NoteEntered(LPCRITICAL_SECTION section) {
  if (section->RecursionCount++ == 0) {
    section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
  }
  ++section->LockCount;
}

}  // namespace

namespace ztp_platform {

void FailCriticalSectionInitializations(unsigned count) { g_failingInitializations = count; }

}  // namespace ztp_platform

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* mutex = TakeFailure() ? nullptr : new (std::nothrow) std::recursive_mutex;
  if (!mutex) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *section = CRITICAL_SECTION{};
  section->LockCount = -1;
  section->LockSemaphore = mutex;
  section->SpinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  MutexOf(section)->lock();
  NoteEntered(section);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (!MutexOf(section)->try_lock()) return FALSE;
  NoteEntered(section);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  --section->LockCount;
  if (--section->RecursionCount == 0) section->OwningThread = nullptr;
  MutexOf(section)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  delete MutexOf(section);
  *section = CRITICAL_SECTION{};
}
