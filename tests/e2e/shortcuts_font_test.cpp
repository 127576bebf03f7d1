// The shortcuts and the emoji font, through the real installer under Wine.
// The links land in the prefix's real desktop and programs folders and the
// font in its real fonts folder: each test removes them before and after.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/machine_snapshot.h"
#include "tests/e2e/package.h"

namespace qvtest {
namespace {

const std::wstring kUngoogled = L"--ungoogled-quillvane";
// Compared character for character with the link's arguments and with the started program's
// switches joined again, so the pieces must stay separated by exactly one space.
const std::wstring kClassic =
    L"--classic-omnibox --classic-omnibox-border --compact-ui "
    L"--disable-features=DownloadBubble,TabHoverCards,PowerBookmarksSidePanel "
    L"--enable-features=QuillvaneCustomTabs";
const std::wstring kDescription = L"Quillvane Web Browser";

// Z: is Wine's view of the Unix root. Two fonts with different bytes are needed, so that a test
// can tell which of them ended up installed.
const fs::path kRealFont = L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf";
const fs::path kOtherRealFont = L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans-Bold.ttf";

// Owns one COM reference and gives it back at the end of the scope, on early returns too.
// `pointer` is open so that its address can serve as an out parameter. Don't copy an instance:
// both copies would release the same reference.
template <typename T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
};

// A shell link as IShellLinkW reads it back.
struct Link {
  // True only when all three texts were read; while it is false, some of them may already be
  // filled.
  bool loaded = false;
  std::wstring target, arguments, description;
};

// Loads the file through IPersistFile and reads it through IShellLinkW, two interfaces of the same
// object. COM must be initialised on this thread, which SetUp does.
Link ReadLink(const fs::path& file) {
  Link link;
  Released<IShellLinkW> shell;
  Released<IPersistFile> persist;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell.pointer))) ||
      FAILED(shell.pointer->QueryInterface(IID_IPersistFile,
                                           reinterpret_cast<void**>(&persist.pointer))) ||
      FAILED(persist.pointer->Load(file.c_str(), STGM_READ))) {
    return link;
  }
  wchar_t text[INFOTIPSIZE] = {};
  // SLGP_RAWPATH returns the path as stored, with environment variables left unexpanded.
  if (FAILED(shell.pointer->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) return link;
  link.target = text;
  // Emptied before the next call, so that a field which writes nothing reads as empty instead of
  // repeating the previous text.
  text[0] = 0;
  if (FAILED(shell.pointer->GetArguments(text, INFOTIPSIZE))) return link;
  link.arguments = text;
  text[0] = 0;
  if (FAILED(shell.pointer->GetDescription(text, INFOTIPSIZE))) return link;
  link.description = text;
  link.loaded = true;
  return link;
}

// The lines the stand-in browser appended to its log.
std::vector<std::string> LogLines(const fs::path& log) {
  // Only lines ended by '\n' count: "a\r\nb" gives just "a". A line still being written is thus
  // not taken for a finished one while StartLink polls.
  std::vector<std::string> lines;
  std::string text = ReadFile(log), line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  return lines;
}

// What follows the program in a logged command line, as the browser reads
// its switches: argv[1..] joined by single spaces.
std::wstring ArgumentsOf(const std::string& commandLine) {
  // Widens byte by byte, which keeps ASCII text intact; the target paths and switches used here
  // are ASCII.
  std::wstring wide(commandLine.begin(), commandLine.end());
  int count = 0;
  // Splitting removes the quotes and uneven spacing: `"C:\a b\chrome.exe"  --x   --y` becomes "--x
  // --y", and a program without arguments gives "".
  wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
  std::wstring arguments;
  for (int i = 1; i < count; ++i) arguments += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  // The array and its strings are one allocation, so this single call frees both and has to follow
  // the loop that copies them.
  LocalFree(argv);
  return arguments;
}

class ShortcutsAndFont : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Set only after success, because each successful CoInitialize, even on a thread already
    // initialised, needs its own CoUninitialize.
    comInitialised_ = true;
    // Checked before `work_` is set: with an empty folder name, the cleanup would delete a
    // "Quillvane.lnk" relative to the current directory.
    for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS}) {
      ASSERT_FALSE(ShellFolder(csidl).empty()) << "the shell names no folder for " << csidl;
    }
    userDesktop_ = ShellFolder(CSIDL_DESKTOPDIRECTORY);
    userPrograms_ = ShellFolder(CSIDL_PROGRAMS);
    commonDesktop_ = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    commonPrograms_ = ShellFolder(CSIDL_COMMON_PROGRAMS);
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
    installedFont_ = fs::path(windows) / L"Fonts" / L"NotoEmoji.ttf";

    work_ = fs::path(L"C:\\qv-e2e-shortcuts");
    // Clears what an interrupted run left. It deletes `work_` as a whole, so it must come before
    // the package is made there.
    RemoveEverything();
    package_ = work_ / L"package";
    MakePackage(package_);
    target_ = work_ / L"Program Files" / L"Quillvane";
    log_ = work_ / L"standin.log";
    // Processes started from here inherit the variable, which is how the browser behind a link
    // learns where to write.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", log_.c_str()));
  }

  void TearDown() override {
    SetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", nullptr);
    if (!work_.empty()) RemoveEverything();  // empty: SetUp stopped before it changed anything
    if (comInitialised_) CoUninitialize();
  }

  std::vector<fs::path> AllLinks() const {
    std::vector<fs::path> links;
    for (const fs::path& folder : {userDesktop_, userPrograms_, commonDesktop_, commonPrograms_}) {
      links.push_back(folder / L"Quillvane.lnk");
    }
    return links;
  }

  void RemoveEverything() {
    // Missing files are the normal case here, so errors are dropped and the remaining removals
    // still run.
    std::error_code ignored;
    for (const fs::path& link : AllLinks()) fs::remove(link, ignored);
    fs::remove(installedFont_, ignored);
    fs::remove_all(work_, ignored);
  }

  // The command line doesn't name the package; `cwd` selects it. The whole --path= switch is
  // quoted as one argument because targets such as "Program Files" contain a space.
  RunResult Install(const std::wstring& switches, const fs::path& target, const fs::path& cwd) {
    std::wstring args = L"--silent " + QuoteArgument(L"--path=" + target.wstring());
    if (!switches.empty()) args += L" " + switches;
    return RunInstaller(args, cwd, {Answer::Ok});
  }

  // Opens the link as a user's double click does and returns the arguments
  // the stand-in browser was started with ("<not started>" if it was not).
  std::wstring StartLink(const fs::path& link) {
    size_t before = LogLines(log_).size();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Asks for the process handle to wait on, keeps error boxes from blocking the test, and has
    // the call finish its work before it returns.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = link.c_str();
    info.nShow = SW_SHOWNORMAL;
    EXPECT_TRUE(ShellExecuteExW(&info)) << GetLastError();
    // The handle can be null even when the call succeeded, for example when no new process was
    // launched directly.
    if (info.hProcess != nullptr) {
      WaitForSingleObject(info.hProcess, 30000);
      CloseHandle(info.hProcess);
    }
    // The shell may start the program through a helper that does not wait
    // for it: allow the stand-in a bounded while to write its line.
    for (int i = 0; i < 300 && LogLines(log_).size() <= before; ++i) Sleep(100);
    std::vector<std::string> lines = LogLines(log_);
    // With 3 lines before, only 4 pass: no new line and two new lines both count as a failed
    // start.
    if (lines.size() != before + 1) return L"<not started>";
    return ArgumentsOf(lines.back());
  }

  // Both links of a scope are there and start the installed browser with
  // `arguments`.
  void ExpectWorkingLinks(const std::vector<fs::path>& folders, const fs::path& target,
                          const std::wstring& arguments) {
    for (const fs::path& folder : folders) {
      fs::path file = folder / L"Quillvane.lnk";
      SCOPED_TRACE(Narrow(file.wstring()));
      Link link = ReadLink(file);
      // A fatal failure leaves this helper only: the remaining folders are skipped, but the
      // calling test goes on.
      ASSERT_TRUE(link.loaded);
      // Windows paths ignore case, so both sides are lowered; the arguments below must match
      // exactly.
      EXPECT_EQ(Lower((target / L"chrome.exe").wstring()), Lower(link.target));
      EXPECT_EQ(arguments, link.arguments);
      EXPECT_EQ(kDescription, link.description);
      EXPECT_EQ(arguments, StartLink(file));
    }
  }

  fs::path userDesktop_, userPrograms_, commonDesktop_, commonPrograms_;
  fs::path installedFont_;
  fs::path work_, package_, target_, log_;
  bool comInitialised_ = false;
};

// Four switch combinations for each scope. Both orders of the two mode switches expect the same
// text, with kUngoogled first.
TEST_F(ShortcutsAndFont, LinksCarryTheModeArgumentsInTheScopesFolders) {
  struct Case {
    const wchar_t* windows;
    bool allUsers;
    std::wstring switches;
    std::wstring arguments;
  } cases[] = {
      {L"winxp64", false, L"", L""},
      {L"win7", false, L"--ungoogled", kUngoogled},
      {L"win10", false, L"--classic_theme", kClassic},
      {L"win10", false, L"--classic_theme --ungoogled", kUngoogled + L" " + kClassic},
      {L"win7", true, L"", L""},
      {L"win10", true, L"--ungoogled", kUngoogled},
      {L"winxp64", true, L"--classic_theme", kClassic},
      {L"win7", true, L"--ungoogled --classic_theme", kUngoogled + L" " + kClassic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(std::wstring(c.windows) + L" " + (c.allUsers ? L"all users " : L"") + c.switches));
    // Without this, links from the previous case could satisfy the checks or appear in the wrong
    // scope.
    for (const fs::path& link : AllLinks()) fs::remove(link);
    WindowsVersion windows(c.windows);
    // After --path=, "--system-level" changes the scope, not the folder.
    std::wstring switches = L"--shortcuts " + c.switches + (c.allUsers ? L" --system-level" : L"");
    ExpectSilentSuccess(Install(switches, target_, package_));

    std::vector<fs::path> scope = {userDesktop_, userPrograms_};
    std::vector<fs::path> otherScope = {commonDesktop_, commonPrograms_};
    // Afterwards `scope` holds the folders that must have links and `otherScope` those that must
    // stay empty.
    if (c.allUsers) std::swap(scope, otherScope);
    ExpectWorkingLinks(scope, target_, c.arguments);
    for (const fs::path& folder : otherScope) EXPECT_FALSE(fs::exists(folder / L"Quillvane.lnk"));
  }
}

TEST_F(ShortcutsAndFont, WithoutTheSwitchesNeitherLinksNorFont) {
  auto before = ReadTree(package_);
  ExpectSilentSuccess(Install(L"--ungoogled --classic_theme", target_, package_));
  for (const fs::path& link : AllLinks()) EXPECT_FALSE(fs::exists(link)) << Narrow(link.wstring());
  EXPECT_FALSE(fs::exists(installedFont_));
  EXPECT_EQ(before, ReadTree(package_));
}

// The second install differs in both folder and mode, so a link kept from the first fails on its
// target and on its arguments.
TEST_F(ShortcutsAndFont, ASecondInstallReplacesBothLinks) {
  ExpectSilentSuccess(Install(L"--shortcuts --ungoogled", target_, package_));
  fs::path elsewhere = work_ / L"Elsewhere" / L"Quillvane";
  ExpectSilentSuccess(Install(L"--shortcuts --classic_theme", elsewhere, package_));
  ExpectWorkingLinks({userDesktop_, userPrograms_}, elsewhere, kClassic);
}

// A folder the shell cannot name costs its own link only.
TEST_F(ShortcutsAndFont, AMissingDesktopStillLeavesTheProgramsLink) {
  // Appended to the string, not joined with `/`, so that the new name lies beside the desktop
  // folder and not inside it.
  fs::path moved = userDesktop_.wstring() + L".qv-moved";
  fs::rename(userDesktop_, moved);
  RunResult run = Install(L"--shortcuts", target_, package_);
  // Read before the cleanup below, which deletes any desktop folder that was created in the
  // meantime so that the rename back finds the name free.
  bool desktopLink = fs::exists(userDesktop_ / L"Quillvane.lnk");
  std::error_code ignored;
  fs::remove_all(userDesktop_, ignored);
  fs::rename(moved, userDesktop_);

  ExpectSilentSuccess(run);
  EXPECT_FALSE(desktopLink);
  ExpectWorkingLinks({userPrograms_}, target_, L"");
}

TEST_F(ShortcutsAndFont, TheFontMovesIntoTheFontsFolderOnceAndStaysThere) {
  // MakePackage already put a file of this name there, so the copy needs leave to overwrite.
  fs::copy_file(kRealFont, package_ / L"NotoEmoji.ttf", fs::copy_options::overwrite_existing);
  const std::string font = ReadFile(kRealFont);
  ExpectSilentSuccess(Install(L"--install_emoji", target_, package_));
  EXPECT_EQ(font, ReadFile(installedFont_));
  EXPECT_FALSE(fs::exists(package_ / L"NotoEmoji.ttf"));

  // A newer package brings another file of that name: the installed font
  // is kept, and the package keeps its own.
  fs::path newer = work_ / L"newer";
  MakePackage(newer);
  fs::copy_file(kOtherRealFont, newer / L"NotoEmoji.ttf", fs::copy_options::overwrite_existing);
  ExpectSilentSuccess(Install(L"--install_emoji", target_, newer));
  EXPECT_EQ(font, ReadFile(installedFont_));
  EXPECT_EQ(ReadFile(kOtherRealFont), ReadFile(newer / L"NotoEmoji.ttf"));
}

TEST_F(ShortcutsAndFont, APackageWithoutTheFontInstallsWithoutAMessage) {
  fs::path fontless = work_ / L"fontless";
  PackageContents contents;
  contents.font = false;
  MakePackage(fontless, contents);
  ExpectSilentSuccess(Install(L"--install_emoji --shortcuts", target_, fontless));
  EXPECT_FALSE(fs::exists(installedFont_));
  EXPECT_EQ(ReadTree(fontless / L"Quillvane"), ReadTree(target_));
}

// From a package on another volume the system copies the font and deletes
// the package's file.
TEST_F(ShortcutsAndFont, TheFontMovesAcrossVolumes) {
  const char* drive = std::getenv("QV_SMALL_DRIVE");
  // Skipping ends the test body here; TearDown still runs.
  if (drive == nullptr) GTEST_SKIP() << "no second volume mapped (scripts/test.sh maps X:)";
  // Takes the first two characters, so "X:" becomes X:\qv-font-package. This lies outside `work_`,
  // so the test has to remove it itself, before and after.
  fs::path package = fs::path(std::wstring(drive, drive + 2) + L"\\qv-font-package");
  std::error_code ignored;
  fs::remove_all(package, ignored);
  MakePackage(package);
  // Read before the install, which is expected to take the file away.
  const std::string font = ReadFile(package / L"NotoEmoji.ttf");
  RunResult run = Install(L"--install_emoji", target_, package);
  bool leftInPackage = fs::exists(package / L"NotoEmoji.ttf");
  fs::remove_all(package, ignored);

  ExpectSilentSuccess(run);
  EXPECT_EQ(font, ReadFile(installedFont_));
  EXPECT_FALSE(leftInPackage);
}

TEST_F(ShortcutsAndFont, NoRegistryWritesStillInstallsFontAndLinks) {
  // An earlier registration that a normal install would remove.
  const wchar_t kEarlier[] = L"Software\\Clients\\StartMenuInternet\\Quillvane.earlier";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyW(HKEY_CURRENT_USER, (std::wstring(kEarlier) + L"\\shell\\open\\command").c_str(), &key));
  const wchar_t kCommand[] = L"\"C:\\Earlier\\chrome.exe\" --single-argument %1";
  // A null name writes the key's default value. sizeof counts bytes including the terminating
  // null, as REG_SZ data requires.
  LONG written = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kCommand),
                                sizeof(kCommand));
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, written);
  // Taken after the earlier registration was planted, so that its removal by the installer would
  // show as a difference.
  Snapshot before = TakeSnapshot({});

  RunResult run = Install(L"--no_registry_writes --install_emoji --shortcuts --ungoogled", target_, package_);
  // Must precede the deletion of the planted key, or the test's own cleanup would be reported as a
  // change.
  Snapshot after = TakeSnapshot({});
  (void)SHDeleteKeyW(HKEY_CURRENT_USER, kEarlier);

  ExpectSilentSuccess(run);
  // Not one key or value of the user's or the machine's software changed.
  for (const std::wstring& difference : Differences(before, after, kWineBookkeeping)) {
    // Not fatal, so one run lists all the differences.
    ADD_FAILURE() << Narrow(difference);
  }
  EXPECT_TRUE(fs::exists(installedFont_));
  EXPECT_FALSE(fs::exists(package_ / L"NotoEmoji.ttf"));
  // Opens the links only after both snapshots, so registry writes caused by starting them aren't
  // blamed on the installer.
  ExpectWorkingLinks({userDesktop_, userPrograms_}, target_, kUngoogled);
}

}  // namespace
}  // namespace qvtest
