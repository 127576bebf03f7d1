#pragma once

#include <windows.h>

// A browser that runs from the folder setup is to replace: found before
// anything changes, closed as a person would close it when the person (or,
// unattended, --close_browser) agrees, and started again after the install.

enum class RunningBrowser {
  kNone,      // nothing runs from the folder
  kClosed,    // something ran and has ended after setup asked it to close
  kDeclined,  // the person chose Cancel: nothing may change
  kRunning,   // something runs and stays: nothing may change
};

// Looks for processes that run from `targetPath` (folder_processes.h),
// each logged. When some do:
// - with `interactive` (the setup window; boxes owned by `owner`), asks
//   "Quillvane is running..." (OK, Cancel); on OK closes them politely and
//   waits up to 30 seconds, and while any still runs asks "Quillvane did not
//   close..." (Retry, Cancel), Retry closing and waiting again;
// - unattended with `closeUnattended` (--close_browser), closes them
//   politely and waits up to 30 seconds;
// - unattended without it, changes nothing.
// Never ends a process by force. Runs on the install's thread: the window
// keeps answering while it waits.
RunningBrowser ClearRunningBrowser(HWND owner, const wchar_t* targetPath, bool interactive,
                                   bool closeUnattended);

// Starts `targetPath`\chrome.exe once, as this account's own process with
// nothing of setup's inherited, and its folder as current directory;
// unless this process runs elevated (Vista and later), as a browser must
// never run as an administrator: it is then left for the person to start.
// Each outcome is logged; a failure is not shown.
void StartBrowserAgain(const wchar_t* targetPath);

// True after StartBrowserAgain left the browser for the person to start.
bool BrowserLeftForPersonToStart();
