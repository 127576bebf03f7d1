#pragma once

// What the uninstaller's end-to-end tests of deployment and safety share:
// an installation made by the real installer, the browser's data, a planted
// registration, and runs of the real uninstaller with their log.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/machine_snapshot.h"
#include "tests/e2e/package.h"

namespace qvtest {

class UninstallerRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Removes whatever an earlier test's installation, browser use or log left.
  void Clean();
  void Install(bool allUsers);
  // The browser's data folder and keys, as using the browser leaves them.
  void UseBrowser();
  bool UserDataLeft() const;
  // A client key "Quilvane" of the current user whose command names
  // chrome.exe in `folder`: the lookup then finds `folder`.
  void Register(const std::wstring& folder);

  // Runs `exe` (the installed uninstall.exe by default) from its folder.
  RunResult RunUninstall(const std::wstring& args, std::vector<Answer> answers = {},
                         const fs::path& exe = fs::path());
  // A silent run: no box at all, two processes, the first ended after its
  // copy and returned the copy's code. Returns that code.
  DWORD ExpectSilentRun(const RunResult& run);

  // The log's events without their time stamps (each checked for its form).
  std::vector<std::string> LogEvents() const;
  std::string LastLogEvent() const;
  // Whether some event of the log contains `text`.
  bool LogHas(const std::string& text) const;

  std::vector<fs::path> WatchedFolders() const;

  fs::path work_ = L"C:\\qv-deploy";
  fs::path target_ = work_ / L"Apps" / L"Quillvane";
  fs::path userData_;
  // Outside every watched folder, so that the log is no difference.
  fs::path log_ = L"C:\\qv-deploy-logs\\uninstall.log";
};

}  // namespace qvtest
