// What setup checks before it clears an earlier installation, and what it
// does to the copied files: through the real installer under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/english_texts.h"
#include "tests/e2e/package.h"

namespace qvtest {
namespace {

class ReinstallChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-checks");
    fs::remove_all(work_);
    package_ = work_ / L"package";
    MakePackage(package_);
    PackageContents newer;
    newer.marker = "2";
    newer_ = work_ / L"newer";
    MakePackage(newer_, newer);
    target_ = work_ / L"Programs" / L"Quillvane";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    if (!small_.empty()) fs::remove_all(small_, ignored);
  }

  static RunResult Install(const fs::path& target, const fs::path& cwd, const std::wstring& more = L"") {
    return RunInstaller(L"--silent " + QuoteArgument(L"--path=" + target.wstring()) + more, cwd, {Answer::Ok});
  }

  // The run ended by itself with exit code 0 after exactly one error box
  // whose text contains `text`.
  static void ExpectRefused(const RunResult& run, const std::wstring& text) {
    SCOPED_TRACE(Narrow(ToText(run)));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_NE(std::wstring::npos, run.boxes[0].text.find(text)) << Narrow(run.boxes[0].text);
    EXPECT_NE(L"Error. Win32 error code is 0", run.boxes[0].text);
  }

  fs::path work_;
  fs::path package_;
  fs::path newer_;
  fs::path target_;
  fs::path small_;
};

// On a small drive: a package that can never fit changes nothing; one that
// fits only once the earlier files are gone installs.
TEST_F(ReinstallChecks, FreeSpaceCountsWhatTheEarlierInstallationFrees) {
  const std::wstring drive = DriveFromEnvironment("QV_SMALL_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "no small drive mapped (scripts/test.sh maps X:)";
  ULARGE_INTEGER available, total;
  ASSERT_TRUE(GetDiskFreeSpaceExW((drive + L"\\").c_str(), &available, &total, nullptr));
  const size_t driveBytes = static_cast<size_t>(total.QuadPart);
  small_ = fs::path(drive + L"\\Quillvane");
  std::error_code ignored;
  fs::remove_all(small_, ignored);

  // The base package takes well under a tenth of the drive.
  auto makeWithPayload = [&](const wchar_t* name, size_t bytes, const char* marker) {
    PackageContents contents;
    contents.marker = marker;
    contents.payloadBytes = bytes;
    MakePackage(work_ / name, contents);
    return work_ / name;
  };
  fs::path earlierPackage = makeWithPayload(L"earlier", driveBytes * 4 / 10, "1");
  fs::path neverFits = makeWithPayload(L"huge", driveBytes * 3, "3");
  fs::path fitsAfterClearing = makeWithPayload(L"large", driveBytes * 7 / 10, "2");

  ExpectSilentSuccess(Install(small_, earlierPackage));
  const auto earlier = ReadTree(small_);
  RunResult run = Install(small_, neverFits);
  ExpectRefused(run, L"Error. Win32 error code is 112");
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(L"Error. Win32 error code is 112", run.boxes[0].text);
  EXPECT_EQ(earlier, ReadTree(small_)) << "the earlier installation was changed";
  ASSERT_TRUE(GetDiskFreeSpaceExW((drive + L"\\").c_str(), &available, nullptr, nullptr));
  ASSERT_LT(available.QuadPart, driveBytes * 7 / 10) << "the drive must not hold both";
  // No room for a staged copy beside the earlier one: cleared and copied in
  // place, and the log says so.
  const fs::path log = work_ / L"setup.log";
  ExpectSilentSuccess(Install(small_, fitsAfterClearing, L" " + QuoteArgument(L"--log=" + log.wstring())));
  EXPECT_EQ(ReadTree(fitsAfterClearing / L"Quillvane"), ReadTree(small_));
  const std::string logText = ReadFile(log);
  EXPECT_NE(std::string::npos, logText.find("installing in place, which an interruption leaves half done: the "
                                            "volume cannot hold the new copy beside the earlier one"))
      << logText;
  EXPECT_NE(std::string::npos, logText.find("clearing the target: done")) << logText;
  EXPECT_EQ(std::string::npos, logText.find("staged")) << logText;
}

// A folder this process cannot write: said so, before anything is changed.
TEST_F(ReinstallChecks, AFolderThatCannotBeWrittenIsNamed) {
  const std::wstring drive = DriveFromEnvironment("QV_READONLY_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "no read-only drive mapped (scripts/test.sh maps Y:)";
  const fs::path target = fs::path(drive + L"\\Programs\\Quillvane");
  RunResult run = Install(target, package_);
  ExpectRefused(run, English(TextId::kSetupTargetNotWritable, drive + L"\\"));
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(kSetupCaption, run.boxes[0].caption);
  EXPECT_TRUE(run.boxes[0].errorIcon);
  EXPECT_NE(std::wstring::npos, run.boxes[0].text.find(L"run Quillvane Setup as an administrator"));
  EXPECT_TRUE(ReadTree(fs::path(drive + L"\\")).empty());
}

// A copy that did not arrive shows a code that says why, never 0 and never
// a stale last error: a package file another program holds without
// sharing, and a folder name the file system refuses below a folder that can
// be written. (Wine's shell reports success for both, with files missing:
// the copy check names the fault.)
TEST_F(ReinstallChecks, AFailedCopyShowsARealCode) {
  HANDLE held = CreateFileW((package_ / L"Quillvane" / L"resources.pak").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  RunResult heldRun = Install(target_, package_);
  CloseHandle(held);
  RunResult badName = Install(work_ / L"bad|name", package_);
  for (const RunResult* run : {&heldRun, &badName}) {
    SCOPED_TRACE(Narrow(ToText(*run)));
    ASSERT_EQ(1u, run->boxes.size());
    EXPECT_EQ(kErrorCaption, run->boxes[0].caption);
    EXPECT_EQ(0u, run->exitCode);
    const std::wstring prefix = English(TextId::kSetupErrorCode);  // {1} left empty: the text before the code
    ASSERT_EQ(0u, run->boxes[0].text.find(prefix));
    const std::wstring code = run->boxes[0].text.substr(prefix.size());
    EXPECT_NE(L"0", code);
    EXPECT_NE(L"1223", code) << "the shell's \"cancelled\" names nothing";
  }
}

// Files of a downloaded zip carry the mark of the web; the installed ones
// must not, and the package keeps its marks. (Wine keeps such a stream as a
// file named "NAME:Zone.Identifier" beside the file, which the shell copies
// like any other.)
TEST_F(ReinstallChecks, InstalledFilesCarryNoDownloadMark) {
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\n";
  const fs::path product = package_ / L"Quillvane";
  const std::vector<std::wstring> files = {L"chrome.exe", L"uninstall.exe", L"locales\\de.pak"};
  const auto unmarked = ReadTree(product);
  for (const std::wstring& file : files) {
    HANDLE stream = CreateFileW((product / file).wstring().append(L":Zone.Identifier").c_str(), GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, stream) << Narrow(file);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &written, nullptr));
    CloseHandle(stream);
  }
  const auto marked = ReadTree(package_);

  ExpectSilentSuccess(Install(target_, package_));
  EXPECT_EQ(unmarked, ReadTree(target_)) << "the installation differs from the package's files";
  for (const std::wstring& file : files) {
    SCOPED_TRACE(Narrow(file));
    EXPECT_TRUE(fs::exists(target_ / file));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesW((target_ / file).wstring().append(L":Zone.Identifier").c_str()));
    EXPECT_EQ(mark, ReadFile((product / file).wstring().append(L":Zone.Identifier")));
  }
  EXPECT_EQ(marked, ReadTree(package_)) << "the package changed";
}

// What an interrupted install left is repaired; one file of the user's
// keeps the folder as it is.
TEST_F(ReinstallChecks, RepairsWhatAnInterruptedInstallLeft) {
  WriteFile(target_ / L"resources.pak", "cut short");
  WriteFile(target_ / L"locales" / L"de.pak", "");
  ExpectSilentSuccess(Install(target_, package_));
  EXPECT_EQ(ReadTree(package_ / L"Quillvane"), ReadTree(target_));

  fs::path mixed = work_ / L"mixed";
  WriteFile(mixed / L"resources.pak", "cut short");
  WriteFile(mixed / L"locales" / L"notes.txt", "mine");
  const auto before = ReadTree(mixed);
  ExpectRefused(Install(mixed, package_), L"Setup will not clear the folder \"" + mixed.wstring() + L"\"");
  EXPECT_EQ(before, ReadTree(mixed));
}

}  // namespace
}  // namespace qvtest
