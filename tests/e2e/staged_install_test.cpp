// Setup ended abruptly at any moment, two setups at once, and what an
// interrupted setup leaves beside the folder: through the real programs
// under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/setup_leftovers.h"
#include "tests/support/english_texts.h"
#include "tests/e2e/package.h"
#include "tests/e2e/uninstall_fixture.h"
#include "tests/e2e/window_probe.h"

namespace qvtest {
namespace {

using Tree = std::map<std::wstring, std::string>;

fs::path Beside(const fs::path& folder, const wchar_t* suffix) { return fs::path(folder.wstring() + suffix); }

class StagedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-staged");
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    earlier_ = work_ / L"earlier";
    MakePackage(earlier_);
    // Larger than the earlier package and hundreds of files, so that the
    // copy is most of the run.
    newer_ = work_ / L"newer";
    PackageContents contents;
    contents.marker = "2";
    contents.payloadBytes = 200000;
    MakePackage(newer_, contents);
    for (int i = 0; i < 250; ++i) {
      std::string text = "file " + std::to_string(i) + std::string(static_cast<size_t>(i % 7) * 500, 'n');
      WriteFile(newer_ / L"Quillvane" / L"res" / std::to_wstring(i % 10) / (std::to_wstring(i) + L".dat"), text);
    }
    earlierTree_ = ReadTree(earlier_ / L"Quillvane");
    newerTree_ = ReadTree(newer_ / L"Quillvane");
    target_ = work_ / L"Programs" / L"Quillvane";
    ForgetProductRegistrations();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    ForgetProductRegistrations();
  }

  RunResult Install(const fs::path& package, const std::wstring& more = L"") {
    return RunInstaller(L"--silent --no_message_boxes --no_registry_writes " +
                            QuoteArgument(L"--path=" + target_.wstring()) + more,
                        package);
  }

  // Starts the unattended install of `package` and ends it with
  // TerminateProcess once `moment` returns.
  RunResult InstallCutOff(const fs::path& package, const std::function<void()>& moment) {
    RunOptions options;
    options.exe = InstallerExe().wstring();
    options.args = L"--silent --no_message_boxes --no_registry_writes " +
                   QuoteArgument(L"--path=" + target_.wstring());
    options.cwd = package.wstring();
    options.timeoutMs = 120000;
    options.script = [&moment](const RunControl& run) {
      moment();
      HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, run.pid());
      if (process == nullptr) return;
      TerminateProcess(process, kTerminatedExitCode);
      CloseHandle(process);
    };
    return RunProgram(options);
  }

  // A moment `delayMs` after the start.
  static std::function<void()> After(DWORD delayMs) {
    return [delayMs] { Sleep(delayMs); };
  }
  // The moment `condition` is first seen to hold, looked at every
  // millisecond (for at most a minute).
  static std::function<void()> When(std::function<bool()> condition) {
    return [condition] {
      for (int i = 0; i < 60000 && !condition(); ++i) Sleep(1);
    };
  }

  void ExpectNoLeftovers() {
    for (const wchar_t* suffix : {kStagedSuffix, kAsideSuffix, kMarkerSuffix}) {
      EXPECT_FALSE(fs::exists(Beside(target_, suffix))) << Narrow(suffix);
    }
  }

  // How long an uninterrupted run of `package` over what `setUp` leaves
  // takes, so that the moments to cut runs off spread over one.
  DWORD MeasureRun(const std::function<void()>& setUp, const fs::path& package) {
    setUp();
    RunResult run = Install(package);
    EXPECT_EQ(1u, run.exitCode) << Narrow(ToText(run));
    return run.elapsedMs;
  }

  fs::path work_;
  fs::path earlier_;
  fs::path newer_;
  fs::path target_;
  Tree earlierTree_;
  Tree newerTree_;
};

constexpr int kTimedMoments = 12;

// A re-install ended at 16 moments spread over its run (12 evenly in time,
// and when the staged folder appears, when one file deep in it has arrived, when
// the earlier installation is renamed aside and when the new one is in
// place) leaves the earlier installation or the new one complete in the
// folder, or (between the two renames) the earlier one complete beside it;
// the next run always finishes with the new one and leaves nothing beside
// the folder.
TEST_F(StagedInstall, AReinstallCutOffAtAnyMomentLeavesACompleteBrowser) {
  auto installEarlier = [&] {
    ASSERT_EQ(1u, Install(earlier_).exitCode);
    ASSERT_EQ(earlierTree_, ReadTree(target_));
  };
  const DWORD runMs = MeasureRun(installEarlier, newer_);
  ASSERT_EQ(newerTree_, ReadTree(target_));
  const fs::path staged = Beside(target_, kStagedSuffix);
  const fs::path aside = Beside(target_, kAsideSuffix);
  std::vector<std::pair<std::string, std::function<void()>>> moments;
  for (int i = 1; i <= kTimedMoments; ++i) {
    const DWORD delayMs = runMs * i / (kTimedMoments + 1);
    moments.emplace_back(std::to_string(delayMs) + " of " + std::to_string(runMs) + " ms", After(delayMs));
  }
  moments.emplace_back("the staged folder appears", When([=] { return fs::exists(staged); }));
  moments.emplace_back("res\\9\\99.dat staged", When([=] {
                         std::error_code error;
                         return fs::exists(staged / L"res" / L"9" / L"99.dat", error);
                       }));
  moments.emplace_back("renamed aside", When([=] { return fs::exists(aside); }));
  moments.emplace_back("the new one in place", When([=] {
                         std::error_code error;
                         return fs::exists(target_ / L"res", error);
                       }));

  std::map<std::string, int> seen;
  for (const auto& [name, moment] : moments) {
    SCOPED_TRACE("cut off at " + name);
    installEarlier();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(InstallCutOff(newer_, moment).started);

    if (fs::exists(target_)) {
      const Tree now = ReadTree(target_);
      EXPECT_TRUE(now == earlierTree_ || now == newerTree_)
          << "the folder holds part of a browser (" << now.size() << " entries)";
      ++seen[now == newerTree_ ? "new" : fs::exists(staged) ? "earlier, staged copy beside" : "earlier"];
    } else {
      EXPECT_EQ(earlierTree_, ReadTree(aside))
          << "the folder is missing and the earlier installation is not complete beside it";
      ++seen["between the renames"];
    }

    RunResult next = Install(newer_);
    EXPECT_EQ(1u, next.exitCode) << Narrow(ToText(next));
    EXPECT_EQ(newerTree_, ReadTree(target_));
    ExpectNoLeftovers();
  }
  std::string summary;
  for (const auto& [state, count] : seen) summary += state + ": " + std::to_string(count) + "; ";
  std::printf("states after the cut: %s\n", summary.c_str());
  EXPECT_GT(seen["earlier, staged copy beside"], 0) << "no moment fell into the copy: " << summary;
}

// The instant between the two renames, which no timing hits reliably, made
// by hand as setup leaves it: the next run puts the earlier installation
// back, then replaces it.
TEST_F(StagedInstall, TheNextRunFinishesASwitchCutOffBetweenTheRenames) {
  ASSERT_EQ(1u, Install(earlier_).exitCode);
  fs::rename(target_, Beside(target_, kAsideSuffix));
  MakePackage(Beside(target_, kStagedSuffix).parent_path() / L"staged-package");
  fs::rename(Beside(target_, kStagedSuffix).parent_path() / L"staged-package" / L"Quillvane",
             Beside(target_, kStagedSuffix));
  WriteFile(Beside(target_, kMarkerSuffix), kMarkerContent);
  const fs::path log = work_ / L"setup.log";

  RunResult run = Install(newer_, L" " + QuoteArgument(L"--log=" + log.wstring()));
  EXPECT_EQ(1u, run.exitCode) << Narrow(ToText(run));
  EXPECT_EQ(newerTree_, ReadTree(target_));
  ExpectNoLeftovers();
  const std::string text = ReadFile(log);
  for (const char* step : {"putting the earlier installation back: done", "looking at the target: an earlier",
                           "renaming the staged folder into place: done"}) {
    EXPECT_NE(std::string::npos, text.find(step)) << step << "\n" << text;
  }
}

// Cut off between the two renames, and then something else appeared at the
// folder's name (users may make folders in C:\): the earlier installation
// aside is the only complete browser, so it stays, nothing else is touched,
// and the person is told where it is and what stands in its way.
TEST_F(StagedInstall, TheOnlyCompleteBrowserAsideStaysWhenSomethingElseTakesItsName) {
  ASSERT_EQ(1u, Install(earlier_).exitCode);
  const fs::path aside = Beside(target_, kAsideSuffix);
  fs::rename(target_, aside);
  WriteFile(Beside(target_, kMarkerSuffix), kMarkerContent);
  WriteFile(target_ / L"notes.txt", "a user's file");
  const Tree foreign = ReadTree(target_);

  RunResult run = RunInstaller(L"--silent --no_registry_writes " + QuoteArgument(L"--path=" + target_.wstring()),
                               newer_, {Answer::Ok});
  EXPECT_EQ(0u, run.exitCode) << Narrow(ToText(run));
  ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
  EXPECT_EQ(English(TextId::kSetupAsideKept, aside.wstring(), target_.wstring()), run.boxes[0].text);
  EXPECT_TRUE(run.boxes[0].errorIcon);
  EXPECT_EQ(earlierTree_, ReadTree(aside));
  EXPECT_EQ(foreign, ReadTree(target_));
  EXPECT_TRUE(fs::exists(Beside(target_, kMarkerSuffix)));
}

// Before the first rename every staged file (and the marker) is flushed to
// the disk: NTFS journals the renames, not the files' contents, and a power
// cut after the switch must not leave zero-filled files. The log counts the
// files flushed (Wine's FlushFileBuffers is an fsync each: see the
// benchmark's strace count).
TEST_F(StagedInstall, EveryStagedFileIsFlushedBeforeTheSwitch) {
  ASSERT_EQ(1u, Install(earlier_).exitCode);
  const fs::path log = work_ / L"flush.log";
  RunResult run = Install(newer_, L" " + QuoteArgument(L"--log=" + log.wstring()));
  EXPECT_EQ(1u, run.exitCode) << Narrow(ToText(run));
  EXPECT_EQ(newerTree_, ReadTree(target_));
  const std::string text = ReadFile(log);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(newer_ / L"Quillvane")) files += entry.is_regular_file();
  ASSERT_GT(files, 250u);
  const std::string counted = "staged files flushed: " + std::to_string(files) + "\r\n";
  size_t flushed = text.find(counted);
  size_t done = text.find("flushing the staged files to the disk: done");
  size_t aside = text.find("renaming the earlier installation aside: started");
  ASSERT_NE(std::string::npos, flushed) << counted << "\n" << text;
  ASSERT_NE(std::string::npos, done) << text;
  ASSERT_NE(std::string::npos, aside) << text;
  EXPECT_LT(text.find("copying the files: done"), flushed) << text;
  EXPECT_LT(done, aside);
}

// A first install ended at any moment leaves no folder or a complete one.
TEST_F(StagedInstall, AFirstInstallCutOffLeavesNoHalfBrowser) {
  auto nothing = [&] {
    std::error_code ignored;
    fs::remove_all(target_, ignored);
  };
  const DWORD runMs = MeasureRun(nothing, newer_);
  int partway = 0;
  for (int moment = 1; moment <= kTimedMoments / 2; ++moment) {
    const DWORD delayMs = runMs * moment / (kTimedMoments / 2 + 1);
    SCOPED_TRACE("cut off after " + std::to_string(delayMs) + " of " + std::to_string(runMs) + " ms");
    nothing();
    ASSERT_TRUE(InstallCutOff(newer_, After(delayMs)).started);
    if (fs::exists(target_)) {
      EXPECT_EQ(newerTree_, ReadTree(target_)) << "a half browser in the folder";
    }
    if (fs::exists(Beside(target_, kStagedSuffix))) ++partway;
    EXPECT_EQ(1u, Install(newer_).exitCode);
    EXPECT_EQ(newerTree_, ReadTree(target_));
    ExpectNoLeftovers();
  }
  EXPECT_GT(partway, 0) << "no moment fell into the copy";
}

// Folders of setup's names beside the target without its marker are
// someone else's: the staged way keeps off them, and the install goes on in
// place, saying so.
TEST_F(StagedInstall, LookAlikesWithoutTheMarkerAreNeverTouched) {
  ASSERT_EQ(1u, Install(earlier_).exitCode);
  WriteFile(Beside(target_, kStagedSuffix) / L"notes.txt", "mine");
  WriteFile(Beside(target_, kAsideSuffix) / L"chrome.exe", "mine too");
  WriteFile(Beside(target_, kAsideSuffix) / L"uninstall.exe", "and mine");
  const Tree stagedBefore = ReadTree(Beside(target_, kStagedSuffix));
  const Tree asideBefore = ReadTree(Beside(target_, kAsideSuffix));
  const fs::path log = work_ / L"setup.log";

  // The folder missing, the look-alike aside folder an "installation":
  // without the marker it is not put back.
  fs::remove_all(target_);
  RunResult run = Install(newer_, L" " + QuoteArgument(L"--log=" + log.wstring()));
  EXPECT_EQ(1u, run.exitCode) << Narrow(ToText(run));
  EXPECT_EQ(newerTree_, ReadTree(target_));
  EXPECT_EQ(stagedBefore, ReadTree(Beside(target_, kStagedSuffix)));
  EXPECT_EQ(asideBefore, ReadTree(Beside(target_, kAsideSuffix)));
  EXPECT_FALSE(fs::exists(Beside(target_, kMarkerSuffix)));
  EXPECT_NE(std::string::npos, ReadFile(log).find("installing in place, which an interruption leaves half done: "
                                                  "something beside the target already holds one of setup's names"));

  // A marker that is not setup's own does not make them setup's.
  WriteFile(Beside(target_, kMarkerSuffix), "not the marker");
  EXPECT_EQ(1u, Install(earlier_).exitCode);
  EXPECT_EQ(earlierTree_, ReadTree(target_));
  EXPECT_EQ(stagedBefore, ReadTree(Beside(target_, kStagedSuffix)));
  EXPECT_EQ(asideBefore, ReadTree(Beside(target_, kAsideSuffix)));
}

// Two setups at once: while one holds the setup lock, every other run
// refuses and changes nothing, and the first completes as if alone.
class OneSetupAtATime : public UninstallerRun {
 protected:
  // The installer's log and exit code when run unattended now.
  RunResult SilentInstall(const fs::path& target) {
    return RunInstaller(L"--silent --no_message_boxes " + QuoteArgument(L"--path=" + target.wstring()) + L" " +
                            QuoteArgument(L"--log=" + installLog_.wstring()),
                        work_ / L"package");
  }
  fs::path installLog_ = L"C:\\qv-deploy-logs\\setup.log";
};

TEST_F(OneSetupAtATime, AnOpenSetupWindowKeepsEveryOtherRunOut) {
  Install(false);
  if (HasFatalFailure()) return;
  const Tree installed = ReadTree(target_);
  const fs::path other = work_ / L"Other" / L"Quillvane";
  RunResult secondSilent, secondWindow, silentUninstall;

  RunOptions options;
  options.exe = InstallerExe().wstring();
  options.cwd = (work_ / L"package").wstring();
  options.answers = {Answer::Ok};
  options.timeoutMs = 180000;
  options.script = [&](const RunControl& run) {
    HWND window = WaitForTopWindow(run.pid(), kSetupCaption, 60000);
    ASSERT_NE(nullptr, window) << "the setup window did not open";
    secondSilent = SilentInstall(other);
    secondWindow = RunInstaller(L"", work_ / L"package", {Answer::Ok});
    silentUninstall = RunUninstall(L"--silent " + QuoteArgument(L"--log=" + log_.wstring()));
    // Then the first installs into the folder it offers: the installation's.
    PostClick(GetDlgItem(window, 1006));
  };
  RunResult first = RunProgram(options);

  EXPECT_EQ(0u, secondSilent.exitCode) << Narrow(ToText(secondSilent));
  EXPECT_TRUE(secondSilent.boxes.empty());
  EXPECT_NE(std::string::npos, ReadFile(installLog_).find("message box (suppressed) \"Quillvane Setup\": "
                                                          "Quillvane Setup is already running."));
  EXPECT_FALSE(fs::exists(other.parent_path()));

  ASSERT_EQ(1u, secondWindow.boxes.size()) << Narrow(ToText(secondWindow));
  EXPECT_EQ(kAlreadyRunningText, secondWindow.boxes[0].text);
  EXPECT_EQ(kSetupCaption, secondWindow.boxes[0].caption);
  EXPECT_EQ(0u, secondWindow.exitCode);

  EXPECT_EQ(6u, ExpectSilentRun(silentUninstall));
  EXPECT_TRUE(LogHas("another setup or uninstall is running: nothing was changed"));

  EXPECT_FALSE(first.timedOut) << Narrow(ToText(first));
  ASSERT_EQ(1u, first.boxes.size()) << Narrow(ToText(first));
  EXPECT_EQ(kInstalledText, first.boxes[0].text);
  EXPECT_EQ(installed, ReadTree(target_));
  // With the window closed, the lock is free again.
  EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(L"--silent")));
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(OneSetupAtATime, AnUninstallAtItsQuestionKeepsTheInstallerOut) {
  Install(false);
  if (HasFatalFailure()) return;
  const fs::path other = work_ / L"Other" / L"Quillvane";
  RunResult duringUninstall;
  RunOptions options;
  options.exe = (target_ / L"uninstall.exe").wstring();
  options.cwd = target_.wstring();
  options.answers = {Answer::Yes, Answer::Yes, Answer::Ok};
  options.timeoutMs = 180000;
  options.beforeAnswer = [&](const SeenBox& box, HWND) {
    if (box.text == L"Would you like to uninstall Quillvane?") duringUninstall = SilentInstall(other);
  };
  RunResult uninstall = RunProgram(options);

  EXPECT_EQ(0u, duringUninstall.exitCode) << Narrow(ToText(duringUninstall));
  EXPECT_FALSE(fs::exists(other.parent_path()));
  EXPECT_NE(std::string::npos, ReadFile(installLog_).find("another setup or uninstall is running"));
  ASSERT_EQ(3u, uninstall.boxes.size()) << Narrow(ToText(uninstall));
  EXPECT_EQ(L"Quillvane has been uninstalled.", uninstall.boxes[2].text);
  EXPECT_FALSE(fs::exists(target_));
}

// What an interrupted setup left beside the installed folder goes with it;
// look-alikes without the marker stay.
TEST_F(OneSetupAtATime, TheUninstallerTakesSetupsLeftoversOnly) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "with the marker" : "without the marker");
    Install(false);
    if (HasFatalFailure()) return;
    WriteFile(Beside(target_, kStagedSuffix) / L"chrome.exe", "half a copy");
    WriteFile(Beside(target_, kAsideSuffix) / L"chrome.exe", "the earlier one");
    WriteFile(Beside(target_, kAsideSuffix) / L"uninstall.exe", "the earlier one");
    if (marked) WriteFile(Beside(target_, kMarkerSuffix), kMarkerContent);
    EXPECT_EQ(0u, ExpectSilentRun(RunUninstall(L"--silent")));
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_EQ(!marked, fs::exists(Beside(target_, kStagedSuffix) / L"chrome.exe"));
    EXPECT_EQ(!marked, fs::exists(Beside(target_, kAsideSuffix) / L"uninstall.exe"));
    EXPECT_FALSE(fs::exists(Beside(target_, kMarkerSuffix)));
    std::error_code ignored;
    fs::remove_all(Beside(target_, kStagedSuffix), ignored);
    fs::remove_all(Beside(target_, kAsideSuffix), ignored);
  }
}

}  // namespace
}  // namespace qvtest
