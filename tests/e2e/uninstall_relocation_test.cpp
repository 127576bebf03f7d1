// The uninstaller's first run: it relocates itself to the temporary folder
// and restarts from there. Through the real 32-bit program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/package.h"
#include "uninstaller/messages.h"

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
    copy_ = fs::path(TempFolder()) / L"uninstall.exe";
    std::error_code ignored;
    fs::remove(copy_, ignored);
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

  fs::path work_;
  fs::path product_;
  fs::path copy_;
};

TEST_F(UninstallRelocation, FirstRunStartsACopyFromTheTemporaryFolder) {
  WriteFile(copy_, "left by an earlier uninstall");
  RunResult run = Uninstall(product_ / L"uninstall.exe", L"", {Answer::Ok});
  ASSERT_EQ(2u, run.processes.size()) << Narrow(ToText(run));
  EXPECT_EQ(0u, run.processes[0].exitCode);
  EXPECT_EQ(0, _wcsicmp(copy_.c_str(), run.processes[1].image.c_str())) << Narrow(run.processes[1].image);
  ExpectNotFound(run);
  EXPECT_EQ(ReadFile(product_ / L"uninstall.exe"), ReadFile(copy_)) << "the copy is not the program";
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
    std::error_code ignored;
    fs::remove(copy_, ignored);
    RunResult run = Uninstall(product_ / L"uninstall.exe", c.args, {Answer::Ok});
    EXPECT_EQ(c.secondRun ? 1u : 2u, run.processes.size()) << Narrow(ToText(run));
    EXPECT_EQ(!c.secondRun, fs::exists(copy_));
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
  EXPECT_TRUE(fs::exists(temp / L"uninstall.exe"));
  ExpectNotFound(run);
}

TEST_F(UninstallRelocation, TheTemporaryCopyCannotCopyOntoItself) {
  fs::copy_file(product_ / L"uninstall.exe", copy_);
  RunResult run = Uninstall(copy_, L"", {Answer::Ok});
  ASSERT_EQ(1u, run.processes.size()) << Narrow(ToText(run));
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(kFirstRunCaption, run.boxes[0].caption);
  EXPECT_EQ(kCopyFailedText, run.boxes[0].text);
  EXPECT_TRUE(run.boxes[0].errorIcon);
  EXPECT_EQ(1u, run.exitCode);
}

}  // namespace
}  // namespace qvtest
