// Per-thread message queues: PostThreadMessageW, GetMessageW, PeekMessageW
// and PostQuitMessage. A thread's queue exists from its first GetMessageW or
// PeekMessageW until the thread ends.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "windows.h"

namespace {

struct MessageQueue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<MSG> messages;
  bool quit = false;  // PostQuitMessage: WM_QUIT once the queue is empty
  int quitCode = 0;
};

struct QueueTable {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

QueueTable& Queues() {
  static QueueTable* table = new QueueTable;
  return *table;
}

// Registers the calling thread's queue on first use and removes it when the
// thread ends.
struct ThreadQueue {
  std::shared_ptr<MessageQueue> queue;
  DWORD tid = 0;
  ~ThreadQueue() {
    if (!queue) return;
    QueueTable& table = Queues();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.queues.erase(tid);
  }
};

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

bool InFilter(UINT message, UINT filterMin, UINT filterMax) {
  if (message == WM_QUIT) return true;  // always retrieved, whatever the filter
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// Takes (or with remove false, copies) the first matching message; called
// with the queue's mutex held.
bool Take(MessageQueue& queue, LPMSG msg, UINT filterMin, UINT filterMax, bool remove) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!InFilter(it->message, filterMin, filterMax)) continue;
    *msg = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  if (queue.quit) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(queue.quitCode);
    msg->time = GetTickCount();
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

bool ValidWindow(HWND hwnd) {
  // Only thread messages exist here: no window has a queue of its own.
  if (hwnd == nullptr || hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return true;
  SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
  return false;
}

}  // namespace

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue;
  {
    QueueTable& table = Queues();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.queues.find(threadId);
    if (it != table.queues.end()) queue = it->second;
  }
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->messages.size() >= ZTP_MESSAGE_QUEUE_LIMIT) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  MSG msg{};
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  queue->messages.push_back(msg);
  queue->posted.notify_all();
  return TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!ValidWindow(hwnd)) return -1;
  MessageQueue& queue = OwnQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.posted.wait(lock, [&] { return Take(queue, msg, filterMin, filterMax, true); });
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ValidWindow(hwnd)) return FALSE;
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  return Take(queue, msg, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.quit = true;
  queue.quitCode = exitCode;
  queue.posted.notify_all();
}
