// End-to-end test driver: runs a real program (and whatever it starts),
// answers its message boxes from a script and records what happened.
//
// Used by the GoogleTest end-to-end executables and by the qvdrive.exe
// command-line wrapper. Everything runs on the calling thread; every wait is
// bounded by RunOptions::timeoutMs.
//
// Link with user32 and gdi32 (gdi32 is used to look at icon pixels).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qvtest {

// Which button to click on the next message box.
enum class Answer { Ok, Cancel, Yes, No };  // IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7

// Child ID of the button an Answer clicks.
int AnswerButtonId(Answer a);

// Exit code given to processes that the driver ends after a timeout.
constexpr DWORD kTerminatedExitCode = 0xDEAD;

struct SeenBox {
  std::wstring caption, text;  // text = the message (the STATIC that is not SS_ICON)
  std::vector<int> buttons;    // child IDs of the visible push buttons, in ID order
  bool hasIcon = false;        // a visible SS_ICON static holding an icon is present
  bool errorIcon = false;      // that icon is the error (hand/stop) icon
  int answered = 0;            // button ID clicked (0 if none)
  bool unexpected = false;     // no scripted answer was left, or scripted button missing
  DWORD pid = 0;               // process that owns the box
};

struct ProcessRecord {
  DWORD pid = 0, parentPid = 0;
  std::wstring image;          // full path when it can be read, else the file name
  DWORD exitCode = 0;          // full 32-bit exit code (valid when exited)
  bool exited = false;
  int exitOrder = -1;          // 0 for the first process of the tree to end, ...
};

// What a test's script, running beside RunProgram, can see of the run.
class RunControl {
 public:
  RunControl(DWORD pid, const volatile LONG* answered) : pid_(pid), answered_(answered) {}
  DWORD pid() const { return pid_; }  // the started process
  // Message boxes answered so far (the click is posted, not yet handled).
  size_t AnsweredBoxes() const { return static_cast<size_t>(*answered_); }
  // Waits (bounded) until at least `count` boxes have been answered.
  bool WaitForAnswered(size_t count, DWORD timeoutMs) const;

 private:
  DWORD pid_;
  const volatile LONG* answered_;
};

struct RunOptions {
  std::wstring exe;            // full Windows path
  std::wstring args;           // appended after the quoted exe path
  std::wstring cwd;            // current directory (empty = driver's)
  std::vector<Answer> answers; // consumed in order, one per message box seen
  DWORD timeoutMs = 60000;     // whole run, all processes
  bool followChildren = true;  // wait for descendants too
  // Start it with the unelevated token linked to the driver's own (as a
  // person's double-click starts it under UAC) instead of the driver's.
  bool unelevated = false;
  // Processes with these image names (case-insensitive, file name only) are
  // never adopted into the tree: Wine's own helpers that a program can cause
  // to start and that outlive it.
  std::vector<std::wstring> ignoreImages = {
      L"explorer.exe", L"services.exe", L"winedevice.exe", L"plugplay.exe",
      L"svchost.exe",  L"rpcss.exe",    L"conhost.exe",    L"wineboot.exe"};
  // Runs on a thread of its own once the program has started, while the
  // driver goes on answering message boxes: drives the program's windows.
  // The run ends only when it has returned too (bounded by timeoutMs).
  std::function<void(const RunControl&)> script;
  // Called on the driver's thread for each box after it has been read and
  // before it is answered, e.g. to take a screenshot while it is up.
  std::function<void(const SeenBox&, HWND box)> beforeAnswer;
};

struct RunResult {
  bool started = false, timedOut = false;
  bool scriptUnfinished = false;  // the script was still running when the run ended
  DWORD startError = 0;        // GetLastError() of CreateProcessW when !started
  DWORD exitCode = 0;          // full 32-bit exit code of the started process
  std::vector<SeenBox> boxes;  // in the order they appeared
  std::vector<ProcessRecord> processes;  // the started one first, then each descendant seen
  DWORD elapsedMs = 0;         // wall time of the whole run
  DWORD LastExitCode() const;  // exit code of the last process of the tree to end
};

RunResult RunProgram(const RunOptions&);
std::wstring ToText(const RunResult&);  // human-readable report

}  // namespace qvtest
