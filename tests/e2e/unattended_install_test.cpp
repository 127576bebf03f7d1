// The unattended install, through the real installer under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/english_texts.h"
#include "tests/e2e/package.h"

namespace qvtest {
namespace {

// Runs the real installer with "--silent" and checks what it leaves on disk and which message box
// it shows. A test builds packages below C:\qv-e2e, starts the installer with a package as its
// working directory, and compares folder trees taken before and after. The fixture supplies the
// folders and the usual command line, and ExpectOneBox checks a failed run, which ends with exit
// code 0. The small drive, Program Files and the registry lie outside the fixture's cleanup, so
// the tests that touch them tidy up themselves.
const std::wstring kNoPath = kNoUnattendedPathText;

// The folder is a fixed one that SetUp empties, so two of these tests must not run at the same
// time on one system.
class UnattendedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-e2e");
    // Clears what an aborted run left. This overload throws, so a leftover that cannot be deleted
    // stops the test here instead of spoiling its comparisons.
    fs::remove_all(work_);
    package_ = work_ / L"package";
    MakePackage(package_);
    target_ = work_ / L"Program Files" / L"Quillvane";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  RunResult Install(const fs::path& target, const fs::path& cwd) {
    // The whole switch is quoted as one argument because target_ has a space in "Program Files".
    return RunInstaller(L"--silent " + QuoteArgument(L"--path=" + target.wstring()), cwd, {Answer::Ok});
  }

  // The installer ended by itself with `exitCode` after showing exactly
  // one box with `caption`, whose text contains `text`.
  void ExpectOneBox(const RunResult& run, DWORD exitCode, const std::wstring& caption,
                    const std::wstring& text, bool errorIcon) {
    SCOPED_TRACE(Narrow(ToText(run)));
    // An ASSERT here returns from this helper only; the calling test goes on, so a caller that
    // reads run.boxes itself has to check the count again.
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(exitCode, run.exitCode);
    ASSERT_EQ(1u, run.boxes.size());
    EXPECT_EQ(caption, run.boxes[0].caption);
    EXPECT_NE(std::wstring::npos, run.boxes[0].text.find(text)) << Narrow(run.boxes[0].text);
    EXPECT_EQ(std::vector<int>{IDOK}, run.boxes[0].buttons);
    EXPECT_EQ(errorIcon, run.boxes[0].errorIcon);
    // Together with the line before: a box without the error icon must have no icon at all.
    EXPECT_EQ(errorIcon, run.boxes[0].hasIcon);
  }

  fs::path work_;
  fs::path package_;
  fs::path target_;
};

TEST_F(UnattendedInstall, CopiesTheProductFolderIntoANewFolder) {
  auto packageBefore = ReadTree(package_);
  ExpectSilentSuccess(Install(target_, package_));
  EXPECT_EQ(ReadTree(package_ / L"Quillvane"), ReadTree(target_));
  EXPECT_EQ(packageBefore, ReadTree(package_)) << "the package must stay as it was";
}

TEST_F(UnattendedInstall, ReinstallReplacesTheEarlierInstallation) {
  ExpectSilentSuccess(Install(target_, package_));
  // An extra file in the old folder: the trees below are equal only if setup clears that folder
  // rather than copying over it.
  WriteFile(target_ / L"left-by-old-version.dll", "old");
  fs::path newer = work_ / L"newer";
  PackageContents contents;
  contents.marker = "2";
  MakePackage(newer, contents);

  ExpectSilentSuccess(Install(target_, newer));
  EXPECT_EQ(ReadTree(newer / L"Quillvane"), ReadTree(target_));
}

// A running browser holds its files open, nested ones too and however it
// shares them: nothing of the earlier installation may go, and once the
// browser is closed setup replaces it.
TEST_F(UnattendedInstall, FileInUseLeavesTheEarlierInstallationWhole) {
  ExpectSilentSuccess(Install(target_, package_));
  const auto earlier = ReadTree(target_);
  fs::path newer = work_ / L"newer";
  PackageContents contents;
  contents.marker = "2";
  MakePackage(newer, contents);
  // The share modes run from none to all. The last one even lets others delete the file, so a
  // holder like that does not show itself by a failed delete; setup has to notice it anyway.
  struct Holder {
    const wchar_t* file;
    DWORD share;
  } holders[] = {
      {L"locales\\de.pak", 0},
      {L"chrome.exe", FILE_SHARE_READ},
      {L"MEIPreload\\manifest.json", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(Narrow(h.file));
    HANDLE held = CreateFileW((target_ / h.file).c_str(), GENERIC_READ, h.share, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    RunResult run = Install(target_, newer);
    // Released before the tree is read: a file held with share mode 0 cannot be opened a second
    // time.
    CloseHandle(held);
    ExpectOneBox(run, 0, kSetupCaption, kClearingFailedText, false);
    EXPECT_EQ(earlier, ReadTree(target_)) << "the earlier installation was changed";
  }
  // A running program: its file is mapped as an image, no handle left open.
  {
    HANDLE file = CreateFileW((target_ / L"chrome.exe").c_str(), GENERIC_READ | GENERIC_EXECUTE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
    CloseHandle(file);
    ASSERT_NE(nullptr, mapping);
    void* image = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    // The view keeps the mapping alive, and the mapping the file, so both handles can go; the view
    // alone is what setup meets.
    CloseHandle(mapping);
    ASSERT_NE(nullptr, image);
    RunResult run = Install(target_, newer);
    UnmapViewOfFile(image);
    ExpectOneBox(run, 0, kSetupCaption, kClearingFailedText, false);
    EXPECT_EQ(earlier, ReadTree(target_)) << "the earlier installation was changed";
  }
  // With the holders gone the same install succeeds, so the refusals came from them and left
  // nothing behind that blocks a retry.
  ExpectSilentSuccess(Install(target_, newer));
  EXPECT_EQ(ReadTree(newer / L"Quillvane"), ReadTree(target_));
}

TEST_F(UnattendedInstall, PackageWithoutProductFolderLeavesTheInstallationAlone) {
  ExpectSilentSuccess(Install(target_, package_));
  auto installed = ReadTree(target_);
  fs::path broken = work_ / L"broken";
  PackageContents contents;
  contents.productFolder = false;
  MakePackage(broken, contents);

  // 3 is ERROR_PATH_NOT_FOUND. The earlier installation is there so that clearing the target
  // before checking the package would show as a changed tree.
  ExpectOneBox(Install(target_, broken), 0, kErrorCaption, L"Error. Win32 error code is 3", true);
  EXPECT_EQ(installed, ReadTree(target_));
}

TEST_F(UnattendedInstall, FullDiskIsACopyFailure) {
  const char* drive = std::getenv("QV_SMALL_DRIVE");
  if (drive == nullptr) GTEST_SKIP() << "no small drive mapped (scripts/test.sh maps X:)";
  fs::path big = work_ / L"big";
  PackageContents contents;
  contents.payloadBytes = 3 * 1024 * 1024;  // three times the drive
  MakePackage(big, contents);
  fs::path target = fs::path(std::wstring(drive, drive + 2) + L"\\Quillvane");

  RunResult run = Install(target, big);
  std::error_code ignored;
  // This target is outside work_, where TearDown does not reach, and is removed before the checks
  // so that a failed one still leaves the small drive empty.
  fs::remove_all(target, ignored);
  ExpectOneBox(run, 0, kErrorCaption, L"Error. Win32 error code is ", true);
  ASSERT_EQ(1u, run.boxes.size());
  // 112 is ERROR_DISK_FULL; the whole text is compared, as the check above accepts any number.
  EXPECT_EQ(L"Error. Win32 error code is 112", run.boxes[0].text);
}

// Folders setup must refuse before changing anything.
TEST_F(UnattendedInstall, RefusesFoldersThatAreNotInstallations) {
  fs::path documents = work_ / L"Documents";
  WriteFile(documents / L"letter.txt", "mine");
  // Files the package also has, beside one it does not: not a partial copy.
  fs::path halfway = work_ / L"halfway";
  WriteFile(halfway / L"chrome.exe", "not from setup");
  WriteFile(halfway / L"bookmarks.html", "mine");
  WriteFile(work_ / L"a-file", "mine");
  const std::wstring longPath = L"C:\\qv-e2e\\" + std::wstring(236, L'x');  // 246 characters

  // With package_ as working directory the relative "Quillvane" would be the package's own product
  // folder, and "C:\qv-e2e\.." is the drive's root by another name.
  struct Case {
    std::wstring target;
    std::wstring text;  // part of the message
  } cases[] = {
      {L"C:\\", L"\"C:\\\" is not a full folder path"},
      {L"C:\\qv-e2e\\..", L"\"C:\\qv-e2e\\..\" is not a full folder path"},
      {L"Quillvane", L"\"Quillvane\" is not a full folder path"},
      {documents.wstring(), L"Setup will not clear the folder \"" + documents.wstring() + L"\""},
      {halfway.wstring(), L"Setup will not clear the folder \"" + halfway.wstring() + L"\""},
      {(work_ / L"a-file").wstring(), L"Setup will not clear the folder"},
      {longPath, L"too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.target));
    auto before = ReadTree(work_);
    ExpectOneBox(Install(c.target, package_), 0, kSetupCaption, c.text, true);
    EXPECT_EQ(before, ReadTree(work_));
  }
  EXPECT_EQ("mine", ReadFile(documents / L"letter.txt"));

  // A file of the user's held open changes nothing of that: the folder is
  // still refused as the user's, not reported as an installation in use.
  HANDLE held = CreateFileW((documents / L"letter.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  RunResult run = Install(documents.wstring(), package_);
  CloseHandle(held);
  ExpectOneBox(run, 0, kSetupCaption, L"Setup will not clear the folder \"" + documents.wstring() + L"\"", true);
  EXPECT_EQ("mine", ReadFile(documents / L"letter.txt"));
}

TEST_F(UnattendedInstall, PathsWithSpacesAndNonAsciiLetters) {
  fs::path package = work_ / L"Paket f\u00fcr Tests";
  MakePackage(package);
  // The name mixes a Latin letter with ones outside the Western code pages, so a conversion to
  // such narrow text on the way would lose some of them.
  fs::path target = work_ / L"Progr\u00e4mme" / L"Quillvane \u6d4f\u89c8\u5668";
  ExpectSilentSuccess(Install(target, package));
  EXPECT_EQ(ReadTree(package / L"Quillvane"), ReadTree(target));
}

// Windows before Vista copy the product folder itself, later ones its
// contents; the installed tree is the same.
TEST_F(UnattendedInstall, SameTreeOnEachWindowsVersion) {
  for (const wchar_t* version : {L"winxp64", L"win7", L"win10"}) {
    SCOPED_TRACE(Narrow(version));
    WindowsVersion windows(version);
    // A folder for each version, so the first install goes into a new folder and the second
    // replaces one.
    fs::path target = work_ / version / L"Quillvane";
    ExpectSilentSuccess(Install(target, package_));
    EXPECT_EQ(ReadTree(package_ / L"Quillvane"), ReadTree(target));
    ExpectSilentSuccess(Install(target, package_));  // over the earlier one
    EXPECT_EQ(ReadTree(package_ / L"Quillvane"), ReadTree(target));
  }
}

TEST_F(UnattendedInstall, WithoutAPathShowsThePathMessageAndInstallsNothing) {
  // No switch, an empty value, and a switch in capitals, which must not be taken for "--path":
  // folder x must not appear.
  for (const wchar_t* args : {L"--silent", L"--silent --path=", L"--silent --PATH=C:\\qv-e2e\\x"}) {
    SCOPED_TRACE(Narrow(args));
    ExpectOneBox(RunInstaller(args, package_, {Answer::Ok}), 0, kSetupCaption, kNoPath, true);
  }
  EXPECT_FALSE(fs::exists(work_ / L"x"));
}

TEST_F(UnattendedInstall, SystemLevelSuppliesTheProgramFilesFolderWhenItComesFirst) {
  const fs::path defaultTarget = DefaultFolder();
  ASSERT_FALSE(defaultTarget.empty()) << "ProgramW6432 is not set";
  // The default folder is outside work_, so the test removes it itself: here for a clean start,
  // and between the two runs so that the last check sees only the second.
  fs::remove_all(defaultTarget);

  fs::path given = work_ / L"given";
  ExpectSilentSuccess(RunInstaller(L"--silent --system-level --path=" + given.wstring(), package_));
  EXPECT_EQ(ReadTree(package_ / L"Quillvane"), ReadTree(defaultTarget));
  EXPECT_FALSE(fs::exists(given));
  fs::remove_all(defaultTarget);

  ExpectSilentSuccess(RunInstaller(L"--silent --path=" + given.wstring() + L" --system-level", package_));
  EXPECT_EQ(ReadTree(package_ / L"Quillvane"), ReadTree(given));
  EXPECT_FALSE(fs::exists(defaultTarget));
}

// Wine answers the Program Files query from this value; a folder too long
// for "\Quillvane" must end the program instead of installing into a cut path.
TEST_F(UnattendedInstall, ProgramFilesTooLongForTheDefaultEndsTheProgram) {
  const wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersion, 0,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, &key));
  wchar_t saved[MAX_PATH] = {};
  DWORD savedBytes = sizeof(saved);
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"ProgramFilesDir", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(saved), &savedBytes));
  std::wstring longFolder = L"C:\\" + std::wstring(250, L'p');  // 253 + "\\Quillvane" > 259
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"ProgramFilesDir", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(longFolder.c_str()),
                                          static_cast<DWORD>((longFolder.size() + 1) * sizeof(wchar_t))));
  RunResult run = RunInstaller(L"--silent --system-level", package_, {Answer::Ok});
  // Restored before the run is checked, and with EXPECT, so that a failing check cannot leave the
  // long folder in the registry and the key is still closed.
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"ProgramFilesDir", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(saved), savedBytes));
  RegCloseKey(key);

  ExpectOneBox(run, 0, kSetupCaption, kNoProgramFilesText, true);
  EXPECT_FALSE(fs::exists(longFolder)) << "a cut default folder was installed into";
}

}  // namespace
}  // namespace qvtest
