// Per-thread message queues: PostThreadMessageW, GetMessageW, PeekMessageW
// and PostQuitMessage, with the queue's timers. A thread's queue exists from
// its first GetMessageW, PeekMessageW or SetTimer until the thread ends.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "win32/message_queues.h"
#include "windows.h"
#include "ztp_platform_windows.h"

namespace ztp_platform {
namespace {

using Clock = std::chrono::steady_clock;

// A timer is known by its pair of hwnd and id. No message is stored for it: Take builds the
// WM_TIMER when the timer is found due.
struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  std::chrono::milliseconds period{0};
  Clock::time_point due;
  TIMERPROC proc = nullptr;
};

// The mutex guards the other fields. The condition variable is signalled for posted messages, new
// timers and a quit request alike, so a waiter must look at the whole queue again after waking.
struct MessageQueue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<MSG> messages;
  std::vector<Timer> timers;
  bool quit = false;  // PostQuitMessage: WM_QUIT once the queue is empty
  int quitCode = 0;
};

// The shared pointers let a poster that has looked a queue up go on using it while its thread ends
// and removes the entry.
struct QueueTable {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

// Allocated once and not deleted, so threads that end during static destruction still find the
// table.
QueueTable& Queues() {
  static QueueTable* table = new QueueTable;
  return *table;
}

// Registers the calling thread's queue on first use and removes it when the
// thread ends.
struct ThreadQueue {
  std::shared_ptr<MessageQueue> queue;
  DWORD tid = 0;
  // Drops the table's reference, after which posts to this thread id fail. A thread that did not
  // use its queue has nothing to remove.
  ~ThreadQueue() {
    if (!queue) return;
    QueueTable& table = Queues();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.queues.erase(tid);
  }
};

// The thread_local owner keeps the queue alive, so the returned reference stays valid until the
// calling thread ends.
MessageQueue& OwnQueue() {
  thread_local ThreadQueue own;
  if (!own.queue) {
    own.queue = std::make_shared<MessageQueue>();
    own.tid = GetCurrentThreadId();
    QueueTable& table = Queues();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.queues[own.tid] = own.queue;
  }
  return *own.queue;
}

// Returns a counted reference and releases the table's mutex, so callers lock the queue without
// holding both mutexes.
std::shared_ptr<MessageQueue> QueueOf(DWORD threadId) {
  QueueTable& table = Queues();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.queues.find(threadId);
  return it == table.queues.end() ? nullptr : it->second;
}

// As a filter, this value selects messages without a window, such as those from
// PostThreadMessageW.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// The window is checked before the range. A range of 0x100 to 0x108 lets 0x104 through but hides
// WM_TIMER (0x113). WindowMatches runs with the queue's mutex held, so it must not call back into
// anything here that locks the same queue.
bool InFilter(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd == kThreadMessagesOnly ? msg.hwnd != nullptr : hwnd && !WindowMatches(hwnd, msg.hwnd)) {
    return false;
  }
  if (msg.message == WM_QUIT) return true;  // always retrieved, whatever the range
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

// The first due timer that the filter lets through, or null.
Timer* DueTimer(MessageQueue& queue, HWND hwnd, UINT filterMin, UINT filterMax, Clock::time_point now) {
  Timer* first = nullptr;
  for (Timer& timer : queue.timers) {
    // A made-up WM_TIMER sends timers through the same filter as posted messages.
    MSG probe{};
    probe.hwnd = timer.hwnd;
    probe.message = WM_TIMER;
    if (timer.due > now || !InFilter(probe, hwnd, filterMin, filterMax)) continue;
    // The strict comparison leaves equal due times in list order, which matters after
    // FireTimersNow gives them all the same time.
    if (!first || timer.due < first->due) first = &timer;
  }
  return first;
}

// Takes (or with remove false, copies) the first matching message: posted
// messages first, then WM_QUIT, then a due timer's WM_TIMER. Called with
// the queue's mutex held.
bool Take(MessageQueue& queue, LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, bool remove) {
  // Scans from the oldest message. Those the filter rejects stay in place for a later call.
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!InFilter(*it, hwnd, filterMin, filterMax)) continue;
    *msg = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  // Reached when no posted message passes the filter. The quit request itself is not filtered, and
  // it is delivered once, since removal clears the flag.
  if (queue.quit) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(queue.quitCode);
    msg->time = GetTickCount();
    if (remove) queue.quit = false;
    return true;
  }
  const Clock::time_point now = Clock::now();
  if (Timer* timer = DueTimer(queue, hwnd, filterMin, filterMax, now)) {
    *msg = MSG{};
    msg->hwnd = timer->hwnd;
    msg->message = WM_TIMER;
    msg->wParam = timer->id;
    msg->lParam = reinterpret_cast<LPARAM>(timer->proc);
    msg->time = GetTickCount();
    // The next period counts from now, so missed periods do not pile up: with a period of 100 ms,
    // a timer due at 1000 and taken at 1350 is next due at 1450.
    if (remove) timer->due = now + timer->period;
    return true;
  }
  return false;
}

// When the earliest timer falls due; max() without timers.
Clock::time_point NextDue(const MessageQueue& queue) {
  Clock::time_point next = Clock::time_point::max();
  for (const Timer& timer : queue.timers) {
    if (timer.due < next) next = timer.due;
  }
  return next;
}

// Runs before OwnQueue in both callers, so a call with a bad window fails without creating a
// queue.
bool ValidFilter(HWND hwnd) {
  if (hwnd == nullptr || hwnd == kThreadMessagesOnly || IsWindowHandle(hwnd)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

}  // namespace

BOOL PostToThread(DWORD threadId, const MSG& msg) {
  std::shared_ptr<MessageQueue> queue = QueueOf(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->messages.size() >= ZTP_MESSAGE_QUEUE_LIMIT) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  queue->messages.push_back(msg);
  // The time of posting replaces whatever time the caller's message held.
  queue->messages.back().time = GetTickCount();
  queue->posted.notify_all();
  return TRUE;
}

// Setting an existing pair again replaces the period and procedure and restarts the countdown,
// while the timer keeps its place in the list.
void SetQueueTimer(HWND hwnd, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  Timer timer;
  timer.hwnd = hwnd;
  timer.id = id;
  timer.period = std::chrono::milliseconds(milliseconds);
  timer.due = Clock::now() + timer.period;
  timer.proc = proc;
  for (Timer& existing : queue.timers) {
    if (existing.hwnd == hwnd && existing.id == id) {
      existing = timer;
      queue.posted.notify_all();
      return;
    }
  }
  queue.timers.push_back(timer);
  queue.posted.notify_all();
}

// No WM_TIMER has to be taken back, because Take creates them on retrieval.
bool KillQueueTimer(HWND hwnd, UINT_PTR id) {
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  for (auto it = queue.timers.begin(); it != queue.timers.end(); ++it) {
    if (it->hwnd != hwnd || it->id != id) continue;
    queue.timers.erase(it);
    return true;
  }
  return false;
}

void KillWindowTimers(DWORD threadId, HWND hwnd) {
  std::shared_ptr<MessageQueue> queue = QueueOf(threadId);
  if (!queue) return;
  std::lock_guard<std::mutex> lock(queue->mutex);
  std::erase_if(queue->timers, [&](const Timer& timer) { return timer.hwnd == hwnd; });
  // The window's posted messages go along with its timers.
  std::erase_if(queue->messages, [&](const MSG& msg) { return msg.hwnd == hwnd; });
}

void FireTimersNow() {
  std::vector<std::shared_ptr<MessageQueue>> queues;
  {
    // The queues are copied out first, so the table's mutex is free again before any queue's mutex
    // is taken.
    QueueTable& table = Queues();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto& [tid, queue] : table.queues) queues.push_back(queue);
  }
  const Clock::time_point now = Clock::now();
  for (auto& queue : queues) {
    std::lock_guard<std::mutex> lock(queue->mutex);
    for (Timer& timer : queue->timers) timer.due = now;
    queue->posted.notify_all();
  }
}

}  // namespace ztp_platform

using namespace ztp_platform;

// The zeroed hwnd marks this as a thread message rather than a window's.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return PostToThread(threadId, msg);
}

// Returns -1 for a bad argument, 0 for WM_QUIT and 1 for any other message, so a caller that tests
// only for nonzero takes an error for a message.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ValidFilter(hwnd)) return -1;
  MessageQueue& queue = OwnQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  // Each wait releases the mutex and Take runs again after it, which covers spurious wakeups and
  // messages the filter rejects.
  while (!Take(queue, msg, hwnd, filterMin, filterMax, true)) {
    const Clock::time_point next = NextDue(queue);
    if (next == Clock::time_point::max()) {
      queue.posted.wait(lock);
    } else {
      queue.posted.wait_until(lock, next);
    }
  }
  return msg->message == WM_QUIT ? 0 : 1;
}

// Does not wait. FALSE stands for both an empty result and a bad argument, and without PM_REMOVE
// the message, quit flag or due timer is left as it was.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ValidFilter(hwnd)) return FALSE;
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  return Take(queue, msg, hwnd, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Sets a flag instead of queueing a message. A second call before WM_QUIT is taken replaces the
// exit code.
void PostQuitMessage(int exitCode) {
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.quit = true;
  queue.quitCode = exitCode;
  queue.posted.notify_all();
}
