#pragma once

#include <windows.h>

#include "common/running_browser_check.h"

// A browser that runs from the folder setup is to replace: found before
// anything changes, closed as a person would close it when the person (or,
// unattended, --close_browser) agrees, and started again after the install.

// Looks for processes that run from `targetPath` and clears them with
// setup's texts, as running_browser_check.h describes: with `interactive`
// (the setup window; boxes owned by `owner`) it asks "Quillvane is
// running...", unattended it closes them only with `closeUnattended`
// (--close_browser). Runs on the install's thread: the window keeps
// answering while it waits.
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
