// The uninstaller's first run: it relocates itself into a new private folder
// in the temporary folder and restarts from there. Through the real 32-bit
// program.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/package.h"
#include "tests/support/wine_paths.h"
#include "tests/support/english_texts.h"

namespace qvtest {
namespace {

class UninstallRelocation : public ::testing::Test {
 protected:
  // No installation is registered: the listener of the end-to-end tests
  // removes the product's registration before each test.
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-relocation");
    fs::remove_all(work_);
    product_ = work_ / L"Quillvane";
    fs::create_directories(product_);
    fs::copy_file(BinDir() / L"uninstall.exe", product_ / L"uninstall.exe");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  RunResult Uninstall(const fs::path& exe, const std::wstring& args, std::vector<Answer> answers) {
    return RunFromItsFolder(exe, args, std::move(answers), 120000);
  }

  // The second run found no installation: one message, exit code 1.
  void ExpectNotFound(const RunResult& run) {
    ASSERT_EQ(1u, run.boxes.size()) << Narrow(ToText(run));
    EXPECT_EQ(kSequenceCaption, run.boxes[0].caption);
    EXPECT_EQ(kNotFoundText, run.boxes[0].text);
    EXPECT_EQ(std::vector<int>{IDOK}, run.boxes[0].buttons);
    EXPECT_FALSE(run.boxes[0].hasIcon);
    EXPECT_EQ(1u, run.LastExitCode());
  }

  // The copy's folder a run made: the one private folder that is new.
  static fs::path NewCopyFolder(const std::vector<fs::path>& before) {
    fs::path made;
    for (const fs::path& folder : UninstallCopyFolders()) {
      if (std::find(before.begin(), before.end(), folder) != before.end()) continue;
      EXPECT_TRUE(made.empty()) << "a second new folder: " << folder;
      made = folder;
    }
    return made;
  }

  fs::path work_;
  fs::path product_;
};

TEST_F(UninstallRelocation, FirstRunStartsACopyFromAPrivateFolder) {
  // What an earlier uninstall left at the old fixed name plays no part.
  const fs::path planted = fs::path(TempFolder()) / L"uninstall.exe";
  WriteFile(planted, "left by an earlier uninstall");
  const std::vector<fs::path> before = UninstallCopyFolders();
  RunResult run = Uninstall(product_ / L"uninstall.exe", L"", {Answer::Ok});
  ASSERT_EQ(2u, run.processes.size()) << Narrow(ToText(run));
  EXPECT_EQ(0u, run.processes[0].exitCode);
  const fs::path folder = NewCopyFolder(before);
  ASSERT_FALSE(folder.empty()) << "no private folder was made";
  const fs::path copy = folder / L"uninstall.exe";
  EXPECT_EQ(0, _wcsicmp(copy.c_str(), run.processes[1].image.c_str())) << Narrow(run.processes[1].image);
  ExpectNotFound(run);
  EXPECT_EQ(ReadFile(product_ / L"uninstall.exe"), ReadFile(copy)) << "the copy is not the program";
  // The marker names the first run and the copy.
  char expected[256];
  std::snprintf(expected, sizeof(expected), "Quillvane uninstaller's copy\r\nprocess %08lx ",
                static_cast<unsigned long>(run.processes[0].pid));
  const std::string marker = ReadFile(folder / L"quillvane-uninstall.marker");
  EXPECT_EQ(0u, marker.find(expected)) << marker;
  std::snprintf(expected, sizeof(expected), "\r\nprocess %08lx ", static_cast<unsigned long>(run.processes[1].pid));
  EXPECT_NE(std::string::npos, marker.find(expected)) << marker;
  EXPECT_EQ("left by an earlier uninstall", ReadFile(planted));
  fs::remove(planted);
}

TEST_F(UninstallRelocation, OnlyTheSwitchInItsOwnLettersMarksTheSecondRun) {
  struct Case {
    const wchar_t* args;
    bool secondRun;
  } cases[] = {
      {L"--payload", true},
      {L"x--payloady", true},
      {L"other --payload", true},
      {L"--PAYLOAD", false},
      {L"--pay load", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.args));
    const std::vector<fs::path> before = UninstallCopyFolders();
    RunResult run = Uninstall(product_ / L"uninstall.exe", c.args, {Answer::Ok});
    EXPECT_EQ(c.secondRun ? 1u : 2u, run.processes.size()) << Narrow(ToText(run));
    EXPECT_EQ(!c.secondRun, !NewCopyFolder(before).empty());
    ExpectNotFound(run);
  }
}

TEST_F(UninstallRelocation, TemporaryFolderWithBlanks) {
  fs::path temp = work_ / L"temp with blanks";
  fs::create_directories(temp);
  std::wstring savedTmp(MAX_PATH, 0);
  std::wstring savedTemp(MAX_PATH, 0);
  savedTmp.resize(GetEnvironmentVariableW(L"TMP", &savedTmp[0], MAX_PATH));
  savedTemp.resize(GetEnvironmentVariableW(L"TEMP", &savedTemp[0], MAX_PATH));
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  RunResult run = Uninstall(product_ / L"uninstall.exe", L"", {Answer::Ok});
  SetEnvironmentVariableW(L"TMP", savedTmp.c_str());
  SetEnvironmentVariableW(L"TEMP", savedTemp.c_str());

  ASSERT_EQ(2u, run.processes.size()) << Narrow(ToText(run));
  EXPECT_EQ(0, _wcsnicmp(temp.c_str(), run.processes[1].image.c_str(), temp.wstring().size()))
      << Narrow(run.processes[1].image);
  EXPECT_TRUE(fs::exists(run.processes[1].image));
  ExpectNotFound(run);
}

// The copy started again without "--payload" relocates like any first run:
// into a folder of its own, never onto the file it runs from.
TEST_F(UninstallRelocation, ACopyStartedAsAFirstRunMakesAFolderOfItsOwn) {
  std::vector<fs::path> before = UninstallCopyFolders();
  RunResult first = Uninstall(product_ / L"uninstall.exe", L"", {Answer::Ok});
  ASSERT_EQ(2u, first.processes.size()) << Narrow(ToText(first));
  const fs::path copy = first.processes[1].image;
  before = UninstallCopyFolders();
  RunResult run = Uninstall(copy, L"", {Answer::Ok});
  ASSERT_EQ(2u, run.processes.size()) << Narrow(ToText(run));
  EXPECT_EQ(0u, run.processes[0].exitCode);
  const fs::path again = NewCopyFolder(before);
  ASSERT_FALSE(again.empty());
  EXPECT_NE(copy.parent_path(), again);
  EXPECT_EQ(0, _wcsicmp((again / L"uninstall.exe").c_str(), run.processes[1].image.c_str()));
  ExpectNotFound(run);
  EXPECT_EQ(ReadFile(product_ / L"uninstall.exe"), ReadFile(again / L"uninstall.exe"));
}

void WriteCopyMarker(const fs::path& folder, DWORD pid, ULONGLONG created) {
  char text[128];
  std::snprintf(text, sizeof(text), "Quillvane uninstaller's copy\r\nprocess %08lx %016llx\r\n",
                static_cast<unsigned long>(pid), created);
  WriteFile(folder / L"quillvane-uninstall.marker", text);
}

// The copy cannot delete itself: its folder stays until the next uninstall,
// which removes it once neither of its processes runs. Folders that are not
// provably an earlier run's own stay.
TEST_F(UninstallRelocation, TheNextRunRemovesAnEarlierCopysFolderAndNothingElse) {
  std::vector<fs::path> before = UninstallCopyFolders();
  RunResult earlier = Uninstall(product_ / L"uninstall.exe", L"--silent", {});
  ASSERT_EQ(2u, earlier.processes.size()) << Narrow(ToText(earlier));
  const fs::path earlierFolder = NewCopyFolder(before);
  ASSERT_TRUE(fs::exists(earlierFolder / L"uninstall.exe"));

  const fs::path temp = TempFolder();
  const fs::path inUse = temp / L"Quillvane-uninstall-00000000000000b1";
  const fs::path noMarker = temp / L"Quillvane-uninstall-00000000000000b2";
  const fs::path setupsKind = temp / L"Quillvane-uninstall-00000000000000b3";
  WriteFile(inUse / L"uninstall.exe", "in use");
  WriteCopyMarker(inUse, GetCurrentProcessId(), ProcessCreationTime(GetCurrentProcess()));
  WriteFile(noMarker / L"notes.txt", "someone else's");
  // The one-file setup's marker, naming a process that has ended, in a
  // folder of the uninstaller's name: not the uninstaller's marker.
  ULONGLONG killedCreated = 0;
  DWORD killedId = StartAndKill(&killedCreated);
  ASSERT_NE(0u, killedId);
  char text[128];
  std::snprintf(text, sizeof(text), "Quillvane setup unpacking folder\r\nprocess %08lx %016llx\r\n",
                static_cast<unsigned long>(killedId), killedCreated);
  WriteFile(setupsKind / L"quillvane-uninstall.marker", text);

  before = UninstallCopyFolders();
  RunResult next = Uninstall(product_ / L"uninstall.exe", L"--silent", {});
  ASSERT_EQ(2u, next.processes.size()) << Narrow(ToText(next));
  EXPECT_FALSE(fs::exists(earlierFolder)) << "the earlier copy's folder stays";
  EXPECT_TRUE(fs::exists(inUse / L"uninstall.exe"));
  EXPECT_TRUE(fs::exists(noMarker / L"notes.txt"));
  EXPECT_TRUE(fs::exists(setupsKind / L"quillvane-uninstall.marker"));
  EXPECT_TRUE(fs::exists(NewCopyFolder(before) / L"uninstall.exe"));
  for (const fs::path& folder : {inUse, noMarker, setupsKind}) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

// A forged earlier folder (its marker names a process that has ended) whose
// maker swaps a subfolder for a link to other files while the next run
// deletes it: what the link points to stays whole.
TEST_F(UninstallRelocation, AForgedFolderWithALinkSwappedInLeadsNowhere) {
  const fs::path precious = work_ / L"precious";
  for (int i = 0; i < 4; ++i) WriteFile(precious / (L"file" + std::to_wstring(i) + L".txt"), "precious");
  WriteFile(precious / L"sub" / L"deep.txt", "precious");
  const fs::path forged = fs::path(TempFolder()) / L"Quillvane-uninstall-00000000deadbeef";
  ASSERT_TRUE(RemoveTreeLinkSafe(forged.wstring()));
  constexpr int kFiles = 3000;
  fs::create_directories(forged / L"a");
  for (int i = 0; i < kFiles; ++i) std::ofstream(forged / L"a" / (L"f" + std::to_wstring(i)));
  WriteFile(forged / L"b" / L"own.txt", "forged");
  ULONGLONG killedCreated = 0;
  DWORD killedId = StartAndKill(&killedCreated);
  ASSERT_NE(0u, killedId);
  WriteCopyMarker(forged, killedId, killedCreated);

  struct Swap {
    fs::path forged;
    fs::path precious;
    std::atomic<bool> swapped{false};
    std::atomic<bool> stop{false};
    static DWORD WINAPI Run(void* context) {
      auto* swap = static_cast<Swap*>(context);
      // Once the deletion has begun to empty `a`, `b` becomes a link.
      const fs::path first = swap->forged / L"a" / L"f0";
      while (!swap->stop && GetFileAttributesW(first.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(0);
      if (swap->stop) return 0;
      DeleteFileW((swap->forged / L"b" / L"own.txt").c_str());
      RemoveDirectoryW((swap->forged / L"b").c_str());
      swap->swapped = MakeFolderLink((swap->forged / L"b").wstring(), swap->precious.wstring());
      return 0;
    }
  } swap;
  swap.forged = forged;
  swap.precious = precious;
  HANDLE swapper = CreateThread(nullptr, 0, Swap::Run, &swap, 0, nullptr);
  ASSERT_NE(nullptr, swapper);
  RunResult run = Uninstall(product_ / L"uninstall.exe", L"--silent", {});
  swap.stop = true;
  WaitForSingleObject(swapper, INFINITE);
  CloseHandle(swapper);
  EXPECT_EQ(2u, run.processes.size()) << Narrow(ToText(run));
  ASSERT_TRUE(swap.swapped) << "the link was not made in time";
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(precious)) count += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(5, count);
  // Everything of the forged folder but the link went (Windows removes the
  // link too; Wine cannot remove a Linux link to a folder at all).
  EXPECT_FALSE(fs::exists(forged / L"a"));
  EXPECT_FALSE(fs::exists(forged / L"quillvane-uninstall.marker"));
  EXPECT_TRUE(RemoveTreeLinkSafe(forged.wstring()));
}

}  // namespace
}  // namespace qvtest
