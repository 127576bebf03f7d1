#include "common/call_watch.h"

#include "common/unique_resource.h"
#include "common/unlocked_open.h"

namespace {

CallRecord* volatile g_record = nullptr;
volatile LONG g_recordThread = 0;
HANDLE volatile g_watcherProcess = nullptr;
volatile LONG g_limitMs = 0;
CancelSynchronousIoFn g_cancelForTesting = nullptr;

CancelSynchronousIoFn SystemCancel() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<CancelSynchronousIoFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "CancelSynchronousIo")));
}

CancelSynchronousIoFn Cancel() { return g_cancelForTesting != nullptr ? g_cancelForTesting : SystemCancel(); }

DWORD Limit() {
  DWORD limit = static_cast<DWORD>(g_limitMs);
  return limit != 0 ? limit : kCallLimitMs;
}

// This process's own record and its watcher (WatchCallsOfThisThread).
CallRecord g_ownRecord = {};
volatile LONG g_watcherStarted = 0;

DWORD WINAPI WatchOwnRecord(void* /*unused*/) {
  CallWatcher watcher(&g_ownRecord, nullptr);
  for (;;) {
    Sleep(kCallWatchPollMs);
    (void)watcher.Look();  // a thread without pending I/O is stuck elsewhere: nothing to cut
  }
}

}  // namespace

bool CanCutOffCalls() { return Cancel() != nullptr; }

void RecordCallsOfThisThread(CallRecord* record, HANDLE watcher) {
  // The thread first: a call is recorded only once both say it is this one.
  InterlockedExchange(&g_recordThread, static_cast<LONG>(GetCurrentThreadId()));
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_watcherProcess), watcher);
  if (record != nullptr) InterlockedExchange(&record->threadId, static_cast<LONG>(GetCurrentThreadId()));
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_record), record);
}

bool WatchCallsOfThisThread() {
  if (!CanCutOffCalls()) return false;
  if (InterlockedCompareExchange(&g_watcherStarted, 1, 0) == 0) {
    HANDLE thread = CreateThread(nullptr, 64 * 1024, WatchOwnRecord, nullptr, 0, nullptr);
    if (thread == nullptr) {
      InterlockedExchange(&g_watcherStarted, 0);
      return false;
    }
    CloseHandle(thread);  // it runs as long as the process
  }
  RecordCallsOfThisThread(&g_ownRecord);
  return true;
}

WatchedCall::WatchedCall() {
  CallRecord* record = g_record;
  if (record == nullptr || static_cast<DWORD>(g_recordThread) != GetCurrentThreadId()) return;
  record_ = record;
  LONG now = record->sequence;
  if ((now & 1) != 0) {  // inside another watched call of this thread: part of it
    sequence_ = now;
    return;
  }
  outer_ = true;
  sequence_ = InterlockedIncrement(&record->sequence);
}

WatchedCall::~WatchedCall() {
  if (!outer_) return;
  InterlockedIncrement(&record_->sequence);
  // A watcher that saw this call still running may be cancelling it at this
  // moment: it finishes before this thread makes any other I/O, which it
  // would otherwise cancel. A watcher in another process is waited for only
  // while that process runs.
  HANDLE watcher = g_watcherProcess;
  while (record_->gate == sequence_) {
    if (watcher == nullptr) {
      Sleep(1);
    } else if (WaitForSingleObject(watcher, 1) != WAIT_TIMEOUT) {
      break;
    }
  }
}

bool WatchedCall::CutOff() const { return record_ != nullptr && record_->cutOff == sequence_; }

DWORD WatchedCall::Result(DWORD error) const {
  return error == ERROR_OPERATION_ABORTED && CutOff() ? kErrorOplockBreakInProgress : error;
}

LONG LastCutOffCall() {
  CallRecord* record = g_record;
  if (record == nullptr || static_cast<DWORD>(g_recordThread) != GetCurrentThreadId()) return 0;
  return record->cutOff;
}

DWORD CallWatcher::Look() {
  LONG now = record_->sequence;
  DWORD tick = GetTickCount();
  if ((now & 1) == 0 || now != seen_) {
    seen_ = now;
    seenSince_ = tick;
    return ERROR_SUCCESS;
  }
  if (tick - seenSince_ < Limit()) return ERROR_SUCCESS;
  CancelSynchronousIoFn cancel = Cancel();
  if (cancel == nullptr) return ERROR_PROC_NOT_FOUND;
  UniqueHandle opened;
  HANDLE thread = thread_;
  if (thread == nullptr) {
    opened.reset(OpenThread(THREAD_TERMINATE, FALSE, static_cast<DWORD>(record_->threadId)));
    if (!opened) return GetLastError();
    thread = opened.get();
  }
  // The gate first: a call that has not ended by the look after it waits
  // for the gate before its thread goes on (~WatchedCall), so that the
  // cancellation reaches this call or nothing, never later I/O.
  InterlockedExchange(&record_->gate, now);
  DWORD result = ERROR_SUCCESS;
  if (record_->sequence == now) {
    // Said before the cancellation, for the call to find as it fails; taken
    // back when there was nothing to cancel.
    LONG before = InterlockedExchange(&record_->cutOff, now);
    if (!cancel(thread)) {
      result = GetLastError();
      if (before != now) InterlockedCompareExchange(&record_->cutOff, before, now);
    } else if (lastCut_ != now) {
      lastCut_ = now;
      ++cutOffs_;
    }
  }
  InterlockedExchange(&record_->gate, 0);
  return result;
}

void SetCallLimitForTesting(DWORD limitMs) { InterlockedExchange(&g_limitMs, static_cast<LONG>(limitMs)); }

void SetCancelForTesting(CancelSynchronousIoFn cancel) { g_cancelForTesting = cancel; }
