#pragma once

#include <windows.h>

// The run's log, asked for with "--log=FILE". One UTF-8 line per event,
// "\r\n"-terminated, each starting with the local time as
// "YYYY-MM-DDTHH:MM:SS.mmm " (ISO 8601, milliseconds). The file is created
// when missing and appended to otherwise; other processes may read and
// append to it meanwhile (the uninstaller's two runs share one log).
//
// Nothing here changes what a program does: when the log cannot be opened or
// written, the calls below write nothing and report nothing. Process-wide
// state, set up before any second thread starts (the installer's setup
// window installs on a thread of its own); each line goes out in one write,
// so lines from two threads never mix.

inline constexpr wchar_t kSwitchLog[] = L"--log=";

// The file named by the first argument of argv[1..argc-1] that holds
// "--log=": the rest of that argument after the switch. Points into argv.
// Null when no argument holds it or the first such names nothing.
const wchar_t* FindLogSwitch(int argc, wchar_t* const* argv);

// Opens `path` (made absolute against the current directory) for appending:
// creates it as a new file, or appends to a plain file with one name. A
// link (symbolic link, junction, mount point) or a file with another hard
// link at that name is refused and nothing it leads to is opened.
// False, with no log open, when it cannot be. Opening again closes the file
// open before. A log that an elevated or system-account run creates gets
// kElevatedLogRights: the log of such a run may lie where users can create
// files, and what it writes (paths, command lines) must not be theirs to
// change, or to read and hold an oplock on.
bool OpenEventLog(const wchar_t* path);
// Only SYSTEM and the Administrators may do anything with it; nothing is
// inherited from the folder.
inline constexpr wchar_t kElevatedLogRights[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
void CloseEventLog();

// The absolute path of the open log; null when none is open.
const wchar_t* EventLogPath();

// Writes one line: the pieces one after the other, null pieces skipped.
// Control characters (line breaks of message texts) are written as spaces.
void LogEvent(const wchar_t* first, const wchar_t* second = nullptr,
              const wchar_t* third = nullptr, const wchar_t* fourth = nullptr);

// "<what>: done" for ERROR_SUCCESS, else "<what>: failed, Win32 error code N".
void LogResult(const wchar_t* what, DWORD code);

// The run's first lines: "<program> <version> started: <command line>" and
// "Windows M.m build B". `version` is the program's version text.
void LogRunStart(const wchar_t* program, const wchar_t* version);

// The run's last line: "<program> finished: exit code N". Returns `code`,
// so that an entry can end with `return LogExit(L"...", code);`.
int LogExit(const wchar_t* program, int code);

// Every message box of both programs is shown through here, and its caption
// and text logged. Once SuppressMessageBoxes was called, no box is shown:
// the text is logged as suppressed and `answer` is returned.
void SuppressMessageBoxes(int answer);
bool MessageBoxesSuppressed();
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
// The same, logging `loggedText` and `loggedCaption` instead: the English
// of a text shown in another language (texts.h), as the log stays English.
int ShowMessageBoxLogged(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type,
                         const wchar_t* loggedText, const wchar_t* loggedCaption);

// Undoes SuppressMessageBoxes, for tests that share one process.
void AllowMessageBoxesForTesting();
