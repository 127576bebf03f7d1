#pragma once

#include <windows.h>

#include "common/call_watch.h"
#include "common/unique_resource.h"

// A silent first run watches its copy's calls (common/call_watch.h): the
// copy itself is single-threaded (see docs/development.md), so the record
// of its calls lies in a section the first run makes and the copy maps, and
// the first run, waiting for the copy anyway, cuts off a call of the copy's
// main thread that has lasted the limit. Without the watch such a call
// would hold the copy, and the deployment tool waiting for the first run,
// for the whole kCopyWaitMs.

// The first run's side.
class CopyWatch {
 public:
  CopyWatch() = default;
  CopyWatch(const CopyWatch&) = delete;
  CopyWatch& operator=(const CopyWatch&) = delete;
  ~CopyWatch();

  // Makes the section: an unnamed one, readable and writable by nothing but
  // this process and those it hands a handle to. False, with the error
  // logged, where calls cannot be cut off or it could not be made: the copy
  // is then started without "--watch=".
  bool Start();
  // The section's handle as the copy's "--watch=" value.
  DWORD HandleValue() const;

  // Waits for `process` (the copy, whose main thread is `thread`, with
  // THREAD_TERMINATE) to end, at most `limitMs`, watching its calls
  // meanwhile. WAIT_OBJECT_0 once it ended, WAIT_TIMEOUT, or WAIT_FAILED
  // (GetLastError says why).
  DWORD WaitForCopy(HANDLE process, HANDLE thread, DWORD limitMs);
  // How many of the copy's calls it cut off.
  int CutOffCount() const { return cutOffs_; }

 private:
  UniqueHandle section_;
  CallRecord* record_ = nullptr;
  int cutOffs_ = 0;
};

// The copy's side: maps the section `handleValue` of the first run
// `firstRunId` (verified to be this process's parent) and records this
// thread's calls in it. ERROR_SUCCESS or the error (logged); the calls are
// then not watched. The view, and a handle to the first run, stay for the
// life of the process.
DWORD JoinFirstRunWatch(DWORD firstRunId, DWORD handleValue);
