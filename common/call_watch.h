#pragma once

#include <windows.h>

// Calls that another account can hold up without a time limit, cut off.
//
// A rename or a deletion made through an open handle (NtSetInformationFile)
// waits until every holder of an opportunistic lock with handle caching on
// that file or folder has acknowledged its break; so does an ordinary open
// for any oplock it breaks. From Windows 7 on anyone who may read a name may
// take such a lock, even while other handles to it are open, so no open made
// beforehand (OpenUnlocked) can rule it out: a run as the system account
// would stall for ever, holding the setup lock. Each such call runs inside a
// WatchedCall. A watcher (a thread of the installer; for the uninstaller's
// copy, the silent first run waiting for it) cuts off one that has lasted
// kCallLimitMs, through CancelSynchronousIo (Windows Vista and later), and
// the call then fails as one that met an oplock, kErrorOplockBreakInProgress
// (unlocked_open.h): in use. Before Windows 7 no oplock outlasts an open
// that did not wait for it, and Windows XP has no way to cut a call off:
// there nothing is watched, and a WatchedCall only runs its call.

// Longer than Windows' own file server gives a client to acknowledge a
// break (35 seconds): a holder who answers at all is always waited for.
inline constexpr DWORD kCallLimitMs = 40000;

// How often a watcher looks.
inline constexpr DWORD kCallWatchPollMs = 100;

// What a watcher sees of one thread's calls. Plain data, so that it may lie
// in memory shared with the watcher's process.
struct CallRecord {
  // Odd while the thread is inside a watched call: one up as a call starts,
  // one up as it ends.
  volatile LONG sequence;
  // The sequence of the call the watcher cut off last; 0: none.
  volatile LONG cutOff;
  // The sequence of the call the watcher is cancelling at this moment; 0:
  // none. Its thread waits for it before it goes on.
  volatile LONG gate;
  // The watched thread's ID, for a watcher in the same process.
  volatile LONG threadId;
};

// Whether calls can be cut off here (CancelSynchronousIo exists).
bool CanCutOffCalls();

// Records the calls of the calling thread in `record` from now on (null:
// none any more). Calls made on any other thread are not recorded. The
// record must outlive its use. `watcher` (SYNCHRONIZE) is the process
// whose thread watches the record when that is another one: a call waits
// for a cancellation under way only while that process runs. Null: a
// thread of this process, waited for as long as it takes.
void RecordCallsOfThisThread(CallRecord* record, HANDLE watcher = nullptr);

// Records the calling thread's calls in a record of this process and starts,
// once per process, a thread that watches it. False where calls cannot be
// cut off, or the thread could not start: calls then run unwatched.
bool WatchCallsOfThisThread();

// One call another account can hold up: made between the construction and
// the destruction, on the recorded thread. Nested, the inner one counts as
// part of the outer.
class WatchedCall {
 public:
  WatchedCall();
  ~WatchedCall();
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;

  // Whether the watcher cut this call off.
  bool CutOff() const;
  // The call's own error, or kErrorOplockBreakInProgress for the
  // ERROR_OPERATION_ABORTED of one the watcher cut off. Any other result
  // stays what it is.
  DWORD Result(DWORD error) const;

 private:
  CallRecord* record_ = nullptr;
  LONG sequence_ = 0;
  bool outer_ = false;
};

// The sequence of the calling thread's call the watcher cut off last; 0
// when none was, or the thread's calls are not recorded. A work of many
// calls compares it before and after one that failed: where a call was cut
// off, the next is likely held up too, and waiting the limit for each helps
// nobody.
LONG LastCutOffCall();

// The watcher's side of one record: Look() every kCallWatchPollMs or so.
// Once one call has run for the limit, the record says so (cutOff) and the
// thread's pending I/O is cancelled, again at every look until the call
// ends; the call's thread waits for a cancellation under way (gate).
// `thread` (THREAD_TERMINATE) is the watched thread; null: opened by the
// record's thread ID at need (a thread of this process).
class CallWatcher {
 public:
  CallWatcher(CallRecord* record, HANDLE thread) : record_(record), thread_(thread) {}
  // ERROR_SUCCESS, or the error of a cancellation that could not be made
  // (ERROR_NOT_FOUND: no I/O of the thread was pending).
  DWORD Look();
  // How many calls it cancelled.
  int CutOffCount() const { return cutOffs_; }

 private:
  CallRecord* record_;
  HANDLE thread_;
  LONG seen_ = 0;
  DWORD seenSince_ = 0;
  LONG lastCut_ = 0;
  int cutOffs_ = 0;
};

// Tests only: the limit (0: kCallLimitMs again), and the cancellation
// called instead of CancelSynchronousIo (null: the system's again).
using CancelSynchronousIoFn = BOOL(WINAPI*)(HANDLE);
void SetCallLimitForTesting(DWORD limitMs);
void SetCancelForTesting(CancelSynchronousIoFn cancel);
