#pragma once

// The stand-in browser as a person runs it from an installed folder: a
// window and its windowless helper, each holding its program file as
// Windows holds a running image, and the record they keep of their starts
// and of each WM_CLOSE (tests/standin/chrome.cpp).
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/package.h"

namespace qvtest {

class StandinBrowser {
 public:
  // Points the stand-in's record at `record` (QUILLVANE_STANDIN_LOG).
  explicit StandinBrowser(fs::path record);
  // Ends whatever still runs (the test's own cleanup; the programs under
  // test never do this) and forgets the record's name.
  ~StandinBrowser();
  StandinBrowser(const StandinBrowser&) = delete;
  StandinBrowser& operator=(const StandinBrowser&) = delete;

  // Starts `exe` with its window (ignoring WM_CLOSE when `ignoreClose`);
  // returns once the window and the helper run.
  void Start(const fs::path& exe, bool ignoreClose = false);
  // Whether the last one started still runs.
  bool Runs() const;
  // Whether the last one started ended within `timeoutMs`, by itself (exit
  // code 0).
  bool EndedByItself(DWORD timeoutMs) const;
  // Lines of the record that hold `text`.
  size_t LinesWith(const std::string& text) const;
  std::string Record() const;

 private:
  fs::path record_;
  std::vector<HANDLE> processes_;
};

}  // namespace qvtest
