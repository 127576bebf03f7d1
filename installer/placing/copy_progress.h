#pragma once

#include <windows.h>

// The copy's share of the progress bar, 10 to 50, in proportion to the
// bytes that have arrived. The shell copies without reporting anything, so
// a thread of the window's measures the target folder now and then while the
// install's thread copies into it; a copy that counts its own bytes (the
// setup file's decoding) reports them instead, and nothing is walked.

// The copy into `folder` (a full path of at most MAX_PATH - 1 characters;
// a longer one is not measured) of `totalBytes` starts. Any thread.
void BeginCopyProgress(const wchar_t* folder, ULONGLONG totalBytes);
// The copy has ended, successfully or not. Any thread.
void EndCopyProgress();
// The running copy has written `doneBytes` so far: from now on its
// progress is this count, not a walk of the folder. Any thread.
void ReportCopiedBytes(ULONGLONG doneBytes);

// For the window's thread, which must never wait on the file system: the
// bar position (CopyProgressPosition) of the running copy as last measured,
// -1 when no copy runs or none was measured yet. Starts a measurement
// (MeasureCopyProgressNow) on a thread of its own when none runs and the
// last began at least 100 ms ago: the tree is walked at most ten times a
// second, one walk at a time, never on the caller's thread. A copy that
// reports its bytes (ReportCopiedBytes) is never walked.
int MeasureCopyProgress();

// The bytes below the folder of the running copy, walked now on this thread,
// as a bar position; -1 when no copy runs, or when it ended while it was
// measured.
int MeasureCopyProgressNow();

// 10 + 40 * doneBytes / totalBytes, at most 49: the bar reaches 50 when
// the install has checked the copy. 10 when `totalBytes` is 0.
int CopyProgressPosition(ULONGLONG doneBytes, ULONGLONG totalBytes);
