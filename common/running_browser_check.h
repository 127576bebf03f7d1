#pragma once

#include <windows.h>

#include "common/texts.h"

// The one way both programs deal with a browser that runs from the folder
// they are about to change: found before anything changes, closed as a
// person would close it when the person (or, unattended, --close_browser)
// agrees, never ended by force.

enum class RunningBrowser {
  kNone,      // nothing runs from the folder
  kClosed,    // something ran and has ended after it was asked to close
  kDeclined,  // the person chose Cancel: nothing may change
  kRunning,   // something runs and stays: nothing may change
};

// The boxes that ask, in the words of the program that asks.
struct RunningBrowserTexts {
  TextId caption;
  TextId running;      // asks to close it: OK, Cancel
  TextId didNotClose;  // asks the person to close it: Retry, Cancel, error icon
};

// Looks for processes that run from `folder` (folder_processes.h; the
// process `exceptProcessId` passed over), each logged. When some do:
// - with `interactive` (boxes owned by `owner`), asks `texts.running`; on OK
//   closes them politely and waits up to 30 seconds (ClosePolitely), and
//   while any still runs asks `texts.didNotClose`, Retry closing and waiting
//   again;
// - unattended with `closeUnattended` (--close_browser), closes them
//   politely and waits up to 30 seconds;
// - unattended without it, changes nothing.
// A look that fails (no process snapshot) counts as kRunning: what cannot
// be seen may run.
RunningBrowser ClearRunningBrowser(HWND owner, const wchar_t* folder, const RunningBrowserTexts& texts,
                                   bool interactive, bool closeUnattended, DWORD exceptProcessId = 0);
