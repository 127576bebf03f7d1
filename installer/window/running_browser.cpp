/*
 * Gives setup's texts to the shared ClearRunningBrowser, and starts the browser again from the
 * target folder unless this process is elevated. That outcome stays in g_leftForPerson, which the
 * setup window reads through BrowserLeftForPersonToStart to choose its closing text, so the query
 * only means something after StartBrowserAgain has run.
 */
#include "installer/window/running_browser.h"

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/text.h"
#include "common/unique_resource.h"

namespace {

bool g_leftForPerson = false;

constexpr RunningBrowserTexts kRunningBrowserTexts = {TextId::kCommonCaption, TextId::kSetupBrowserRunning,
                                                      TextId::kCommonBrowserDidNotClose};

// TokenElevation of the TOKEN_INFORMATION_CLASS, Vista and later.
constexpr int kTokenElevation = 20;

// A token that cannot be opened or queried counts as not elevated, so StartBrowserAgain then goes
// on to start the browser.
bool RunsElevated() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return false;
  UniqueHandle token(rawToken);
  DWORD elevated = 0;
  DWORD size = 0;
  // Before Vista there is no elevation to ask about: an administrator's
  // programs run with the rights they always had.
  if (!GetTokenInformation(token.get(), static_cast<TOKEN_INFORMATION_CLASS>(kTokenElevation), &elevated,
                           sizeof(elevated), &size)) {
    return false;
  }
  return elevated != 0;
}

}  // namespace

RunningBrowser ClearRunningBrowser(HWND owner, const wchar_t* targetPath, bool interactive,
                                   bool closeUnattended) {
  return ClearRunningBrowser(owner, targetPath, kRunningBrowserTexts, interactive, closeUnattended);
}

void StartBrowserAgain(const wchar_t* targetPath) {
  // Cleared first, so that an earlier call's outcome does not outlast this one.
  g_leftForPerson = false;
  if (RunsElevated()) {
    g_leftForPerson = true;
    LogEvent(L"starting Quillvane again: left to the person, as setup runs elevated");
    return;
  }
  PathBuffer browser;
  // The 2 extra characters hold the quotes, which keep a path with spaces together as one
  // argument.
  FixedString<MAX_PATH + 2> commandLine;
  if (!browser.Assign(targetPath) || !browser.Append(L"\\chrome.exe") || !commandLine.Assign(L"\"") ||
      !commandLine.Append(browser.Get()) || !commandLine.Append(L"\"")) {
    LogResult(L"starting Quillvane again", ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  LogEvent(L"starting Quillvane again: ", browser.Get());
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  // CreateProcessW may write into its command line, so it gets the buffer's writable Data().
  if (!CreateProcessW(browser.Get(), commandLine.Data(), nullptr, nullptr, FALSE, 0, nullptr, targetPath,
                      &startup, &started)) {
    LogResult(L"starting Quillvane again", GetLastError());
    return;
  }
  // Closing the handles does not end the browser; setup just does not wait for it.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  LogResult(L"starting Quillvane again", ERROR_SUCCESS);
}

bool BrowserLeftForPersonToStart() { return g_leftForPerson; }
