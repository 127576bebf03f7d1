// The one-file setup, through the real program under Wine: started from a
// folder that holds nothing else, it installs what the folder package
// installs, refuses a damaged copy with nothing changed, and leaves nothing
// in the temporary folder but what is not its own.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/setup_leftovers.h"
#include "common/setup_lock.h"
#include "tests/support/english_texts.h"
#include "tests/e2e/machine_snapshot.h"
#include "tests/e2e/package.h"
#include "tests/e2e/window_probe.h"
#include "tests/support/wine_paths.h"
#include "tests/support/dacl_text.h"

namespace qvtest {
namespace {

constexpr DWORD kSetupDamagedCode = 2;

fs::path SampleFolder() { return BinDir() / L"setup-sample"; }
fs::path SamplePackage() { return SampleFolder() / L"package"; }

// Where the package lies in an unsigned setup file: from the offset its
// trailer (the last 64 bytes) records up to the trailer.
struct PackagePlace {
  size_t offset = 0, size = 0;
};
PackagePlace FindPackage(const std::string& file) {
  PackagePlace place;
  if (file.size() < 64) return place;
  size_t trailer = file.size() - 64;
  place.offset = static_cast<size_t>(*reinterpret_cast<const ULONGLONG*>(file.data() + trailer + 48));
  if (place.offset < trailer) place.size = trailer - place.offset;
  return place;
}

std::vector<std::wstring> FolderNames(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

// The names that appeared in `folder` at any moment of a run, beside those
// it held before: watched every few milliseconds until the process `pid`
// ends.
std::vector<std::wstring> WatchNewNames(const fs::path& folder, DWORD pid) {
  const std::vector<std::wstring> before = FolderNames(folder);
  std::vector<std::wstring> seen;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return {L"(the run could not be watched)"};
  do {
    for (const std::wstring& name : FolderNames(folder)) {
      if (std::find(before.begin(), before.end(), name) == before.end() &&
          std::find(seen.begin(), seen.end(), name) == seen.end()) {
        seen.push_back(name);
      }
    }
  } while (WaitForSingleObject(process, 2) == WAIT_TIMEOUT);
  CloseHandle(process);
  return seen;
}

class OneFileSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-setup");
    fs::remove_all(work_);
    download_ = work_ / L"Downloads";
    fs::create_directories(download_);
    setup_ = download_ / L"Quillvane-setup.exe";
    fs::copy_file(SampleFolder() / L"Quillvane-setup.exe", setup_);
    target_ = work_ / L"Programs" / L"Quillvane";
    RemoveShortcuts();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    RemoveShortcuts();
  }

  static void RemoveShortcuts() {
    std::error_code ignored;
    for (int id : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS}) {
      fs::remove(fs::path(ShellFolder(id)) / L"Quillvane.lnk", ignored);
    }
  }

  RunResult RunSetup(const fs::path& setup, const std::wstring& args, std::vector<Answer> answers = {},
                     std::function<void(const RunControl&)> script = nullptr) {
    RunOptions options;
    options.exe = setup.wstring();
    options.args = args;
    options.cwd = setup.parent_path().wstring();
    options.answers = std::move(answers);
    options.timeoutMs = 120000;
    options.script = std::move(script);
    return RunProgram(options);
  }

  std::wstring Silent(const std::wstring& more = L"") {
    return L"--silent --no_message_boxes " + QuoteArgument(L"--path=" + target_.wstring()) + more;
  }

  void ExpectInstalled(const RunResult& run) {
    SCOPED_TRACE(Narrow(ToText(run)));
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(ReadTree(SamplePackage() / L"Quillvane"), ReadTree(target_));
  }

  // A copy of the setup with `change` applied to its bytes.
  fs::path DamagedCopy(const wchar_t* name, const std::function<void(std::string*)>& change) {
    std::string bytes = ReadFile(setup_);
    change(&bytes);
    fs::path copy = work_ / name / L"Quillvane-setup.exe";
    fs::create_directories(copy.parent_path());
    std::FILE* f = _wfopen(copy.c_str(), L"wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return copy;
  }

  fs::path work_, download_, setup_, target_;
};

// Both scopes: the setup leaves the machine as the folder package's
// installer leaves it with the same options (registration, shortcuts and
// files), and the temporary folder as it was.
TEST_F(OneFileSetup, InstallsAsTheFolderPackageDoesInBothScopes) {
  const std::vector<fs::path> watched = {
      ShellFolder(CSIDL_DESKTOPDIRECTORY), ShellFolder(CSIDL_PROGRAMS),
      ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY), ShellFolder(CSIDL_COMMON_PROGRAMS)};
  WindowsVersion windows(L"win10");  // the scope decides the registration root
  for (bool allUsers : {false, true}) {
    SCOPED_TRACE(allUsers ? "all users" : "current user");
    std::wstring options = L" --shortcuts --ungoogled --classic_theme";
    if (allUsers) options += L" --system-level";

    const auto temp = FolderNames(TempFolder());
    ExpectInstalled(RunSetup(setup_, Silent(options)));
    EXPECT_EQ(temp, FolderNames(TempFolder()));
    EXPECT_TRUE(KeyExists(allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillvane"));
    EXPECT_TRUE(fs::exists(fs::path(ShellFolder(allUsers ? CSIDL_COMMON_DESKTOPDIRECTORY : CSIDL_DESKTOPDIRECTORY)) /
                           L"Quillvane.lnk"));
    Snapshot bySetup = TakeSnapshot(watched);

    ForgetProductRegistrations();
    RemoveShortcuts();
    fs::remove_all(target_);
    ExpectSilentSuccess(RunInstaller(L"--silent " + QuoteArgument(L"--path=" + target_.wstring()) + options,
                                     SamplePackage()));
    EXPECT_EQ(std::vector<std::wstring>(), Differences(TakeSnapshot(watched), bySetup, kWineBookkeeping));

    ForgetProductRegistrations();
    RemoveShortcuts();
    fs::remove_all(target_);
  }
}

// The staged way decodes the package straight into the staged folder
// beside the target: nothing is unpacked into the temporary folder at any
// moment of the run, in either scope, and the tree arrives byte for byte.
TEST_F(OneFileSetup, AStagedInstallWritesNothingIntoTheTemporaryFolder) {
  for (bool allUsers : {false, true}) {
    SCOPED_TRACE(allUsers ? "all users" : "current user");
    fs::path log = work_ / L"staged.log";
    std::vector<std::wstring> appeared;
    RunResult run = RunSetup(setup_, Silent(L" " + QuoteArgument(L"--log=" + log.wstring()) +
                                            (allUsers ? L" --system-level" : L"")),
                             {}, [&](const RunControl& control) { appeared = WatchNewNames(TempFolder(), control.pid()); });
    ExpectInstalled(run);
    EXPECT_EQ(std::vector<std::wstring>(), appeared);
    const std::string text = ReadFile(log);
    EXPECT_NE(std::string::npos, text.find("installing by way of the staged folder")) << text;
    EXPECT_EQ(std::string::npos, text.find("unpacking")) << text;
    fs::remove(log);
    ForgetProductRegistrations();
    fs::remove_all(target_);
  }
}

// Where the staged way cannot be taken (a folder of its name that is not
// setup's), the install in place unpacks into a private folder in the
// temporary folder first, copies from there, and deletes it.
TEST_F(OneFileSetup, AnInstallInPlaceUnpacksFirstAndLeavesNothing) {
  ExpectInstalled(RunSetup(setup_, Silent()));
  WriteFile(fs::path(target_.wstring() + kStagedSuffix) / L"notes.txt", "not setup's");
  const auto temp = FolderNames(TempFolder());
  fs::path log = work_ / L"in-place.log";
  std::vector<std::wstring> appeared;
  RunResult run = RunSetup(setup_, Silent(L" " + QuoteArgument(L"--log=" + log.wstring())), {},
                           [&](const RunControl& control) { appeared = WatchNewNames(TempFolder(), control.pid()); });
  ExpectInstalled(run);
  const std::string text = ReadFile(log);
  EXPECT_NE(std::string::npos, text.find("installing in place")) << text;
  EXPECT_NE(std::string::npos, text.find("unpacking the package: done")) << text;
  ASSERT_EQ(1u, appeared.size()) << "one unpacking folder, seen while it ran";
  EXPECT_EQ(0u, appeared[0].rfind(L"Quillvane-setup-", 0)) << Narrow(appeared[0]);
  EXPECT_EQ(temp, FolderNames(TempFolder()));
  EXPECT_EQ("not setup's", ReadFile(fs::path(target_.wstring() + kStagedSuffix) / L"notes.txt"));
}

TEST_F(OneFileSetup, StartsOnWindowsXpX64) {
  WindowsVersion windows(L"winxp64");
  ExpectInstalled(RunSetup(setup_, Silent()));
}

TEST_F(OneFileSetup, WindowInstallsFromTheSetupFile) {
  RunResult run = RunSetup(setup_, L"", {Answer::Ok}, [&](const RunControl& control) {
    HWND window = WaitForTopWindow(control.pid(), kSetupCaption, 60000);
    ASSERT_NE(nullptr, window) << "the setup window did not open";
    TypeText(FindWindowExW(window, nullptr, L"Edit", nullptr), target_.wstring());
    PostClick(GetDlgItem(window, 1006));
  });
  SCOPED_TRACE(Narrow(ToText(run)));
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(0u, run.exitCode);
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(kInstalledText, run.boxes[0].text);
  EXPECT_EQ(ReadTree(SamplePackage() / L"Quillvane"), ReadTree(target_));
}

// A changed byte and a file cut short anywhere after the image: the message
// (or the log and the code), and the earlier installation and the temporary
// folder as they were.
TEST_F(OneFileSetup, ADamagedCopyChangesNothing) {
  ExpectInstalled(RunSetup(setup_, Silent()));
  const auto installed = ReadTree(target_);
  const auto temp = FolderNames(TempFolder());
  const std::string whole = ReadFile(setup_);
  const PackagePlace place = FindPackage(whole);
  ASSERT_GT(place.offset, 0u);
  ASSERT_GT(place.size, 1000u);
  struct Damage {
    const wchar_t* name;
    std::function<void(std::string*)> change;
    bool shown;  // also run in window mode
  };
  auto cutTo = [](size_t size) { return [size](std::string* bytes) { bytes->resize(size); }; };
  const Damage damages[] = {
      {L"flipped", [place](std::string* bytes) { (*bytes)[place.offset + place.size / 2] ^= 0x20; }, false},
      {L"file count", [place](std::string* bytes) { (*bytes)[place.offset + 12] ^= 0x01; }, false},
      {L"unpacked size", [place](std::string* bytes) { (*bytes)[place.offset + 27] ^= 0x40; }, false},
      {L"cut by 1", cutTo(whole.size() - 1), false},
      {L"cut by 16", cutTo(whole.size() - 16), true},
      {L"cut in the package", cutTo(place.offset + place.size / 2), false},
      {L"cut past the image", cutTo(place.offset + 1), false},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(Narrow(damage.name));
    fs::path copy = DamagedCopy(damage.name, damage.change);

    fs::path log = work_ / L"damaged.log";
    RunResult silent = RunSetup(copy, Silent(L" " + QuoteArgument(L"--log=" + log.wstring())));
    EXPECT_EQ(kSetupDamagedCode, silent.exitCode) << Narrow(ToText(silent));
    EXPECT_TRUE(silent.boxes.empty());
    EXPECT_NE(std::string::npos, ReadFile(log).find("The setup file is damaged. Download it again."));
    fs::remove(log);

    if (damage.shown) {
      RunResult shown = RunSetup(copy, L"", {Answer::Ok});
      SCOPED_TRACE(Narrow(ToText(shown)));
      EXPECT_FALSE(shown.timedOut);
      ASSERT_EQ(1u, shown.boxes.size());
      EXPECT_EQ(kSetupCaption, shown.boxes[0].caption);
      EXPECT_EQ(kSetupDamagedText, shown.boxes[0].text);
      EXPECT_TRUE(shown.boxes[0].errorIcon);
    }

    EXPECT_EQ(installed, ReadTree(target_));
    EXPECT_EQ(temp, FolderNames(TempFolder()));
  }

  // Cut into its sections, the file is no program Windows will start:
  // nothing of it runs.
  fs::path cut = DamagedCopy(L"cut", cutTo(place.offset / 2));
  RunResult run = RunSetup(cut, Silent());
  EXPECT_FALSE(run.started);
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), run.startError);
  EXPECT_EQ(installed, ReadTree(target_));
}

// While another setup or uninstall holds the setup lock, the one-file
// setup changes nothing and tells a deployment tool to come back later.
TEST_F(OneFileSetup, AnotherSetupRunningGivesTheRetryCode) {
  HANDLE held = CreateMutexW(nullptr, TRUE, kSetupMutexName);
  ASSERT_NE(nullptr, held);
  fs::path log = work_ / L"busy.log";
  RunResult run = RunSetup(setup_, Silent(L" " + QuoteArgument(L"--log=" + log.wstring())));
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_EQ(1618u, run.exitCode) << Narrow(ToText(run)) << ReadFile(log);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_NE(std::string::npos, ReadFile(log).find(Narrow(kAlreadyRunningText)));
  EXPECT_FALSE(fs::exists(target_));
}

// The font goes into the fonts folder with that folder's inherited rights,
// as any file made there gets them, whichever way the install went: decoded
// from the setup file as a new file there (the staged way), or moved out of
// the private unpacking folder (in place), whose protected rights would shut
// other accounts and the font service out.
TEST_F(OneFileSetup, TheFontGetsTheFontsFoldersRights) {
  wchar_t windows[MAX_PATH];
  ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
  const fs::path fonts = fs::path(windows) / L"Fonts";
  const fs::path font = fonts / L"NotoEmoji.ttf";
  std::error_code ignored;
  const fs::path probe = fonts / L"qv-rights-probe.ttf";
  WriteFile(probe, "probe");
  const std::wstring inherited = qvtest::DaclText(probe);
  fs::remove(probe, ignored);
  const std::string packaged = ReadFile(SamplePackage() / L"NotoEmoji.ttf");
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "staged");
    fs::remove(font, ignored);
    if (inPlace) WriteFile(fs::path(target_.wstring() + kStagedSuffix) / L"notes.txt", "not setup's");
    fs::path log = work_ / L"font.log";
    ExpectInstalled(RunSetup(setup_, Silent(L" --install_emoji " + QuoteArgument(L"--log=" + log.wstring()))));
    EXPECT_EQ(inPlace, ReadFile(log).find("installing in place") != std::string::npos);
    fs::remove(log, ignored);
    ASSERT_TRUE(fs::exists(font));
    EXPECT_EQ(packaged, ReadFile(font));
    EXPECT_EQ(inherited, qvtest::DaclText(font));
    EXPECT_EQ(std::wstring::npos, qvtest::DaclText(font).find(L"D:P")) << "protected";
  }
  fs::remove(font, ignored);
}

// Any account can make an object of the setup mutex's name. One that
// another account made and holds, with a DACL that shuts every other
// account out, stops nothing: the run logs it and installs.
TEST_F(OneFileSetup, AStrangersMutexOfThatNameStopsNothing) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:S-1-5-32-545D:P(A;;GA;;;S-1-5-32-545)",
                                                                   SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE held = CreateMutexW(&attributes, TRUE, kSetupMutexName);
  LocalFree(descriptor);
  ASSERT_NE(nullptr, held);
  fs::path log = work_ / L"stranger.log";
  RunResult run = RunSetup(setup_, Silent(L" " + QuoteArgument(L"--log=" + log.wstring())));
  ReleaseMutex(held);
  CloseHandle(held);
  ExpectInstalled(run);
  EXPECT_NE(std::string::npos, ReadFile(log).find("it does not count")) << ReadFile(log);
}

// The installation's own lock: while another run (of any account) holds
// the lock file beside the folder, a run for that folder changes nothing
// and gives the retry code, whoever holds the setup mutex.
TEST_F(OneFileSetup, AnotherRunForTheSameFolderGivesTheRetryCode) {
  fs::create_directories(target_.parent_path());
  const fs::path lockFile = target_.wstring() + L".qvsetup-lock";
  HANDLE held = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  fs::path log = work_ / L"same-folder.log";
  RunResult run = RunSetup(setup_, Silent(L" " + QuoteArgument(L"--log=" + log.wstring())));
  CloseHandle(held);
  EXPECT_EQ(1618u, run.exitCode) << Narrow(ToText(run)) << ReadFile(log);
  EXPECT_NE(std::string::npos, ReadFile(log).find("another setup or uninstall is running for this folder"));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(lockFile));
  // Once it is free, the same run installs.
  ExpectInstalled(RunSetup(setup_, Silent()));
}

// The staged way needs no room in the temporary folder; the install in
// place unpacks there first, and its room is checked before anything is
// written, with the code a deployment tool reads as "no space".
TEST_F(OneFileSetup, NoRoomToUnpackStopsOnlyTheInstallInPlace) {
  std::wstring small = DriveFromEnvironment("QV_SMALL_DRIVE");
  if (small.empty()) GTEST_SKIP() << "scripts/test.sh mapped no small drive";
  ExpectInstalled(RunSetup(setup_, Silent()));
  const auto installed = ReadTree(target_);
  wchar_t temp[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  SetEnvironmentVariableW(L"TEMP", (small + L"\\").c_str());
  SetEnvironmentVariableW(L"TMP", (small + L"\\").c_str());
  fs::path stagedLog = work_ / L"staged.log";
  RunResult staged = RunSetup(setup_, Silent(L" " + QuoteArgument(L"--log=" + stagedLog.wstring())));
  WriteFile(fs::path(target_.wstring() + kStagedSuffix) / L"notes.txt", "not setup's");
  fs::path log = work_ / L"no-room.log";
  RunResult run = RunSetup(setup_, Silent(L" " + QuoteArgument(L"--log=" + log.wstring())));
  SetEnvironmentVariableW(L"TEMP", temp);
  SetEnvironmentVariableW(L"TMP", temp);
  EXPECT_EQ(0u, staged.exitCode) << Narrow(ToText(staged)) << ReadFile(stagedLog);
  EXPECT_EQ(5u, run.exitCode) << Narrow(ToText(run));
  const std::string text = ReadFile(log);
  EXPECT_NE(std::string::npos, text.find("Error. Win32 error code is 112"));
  // Refused by the check before unpacking, not by a write that failed.
  EXPECT_NE(std::string::npos, text.find("checking free space for unpacking: failed, Win32 error code 112"));
  EXPECT_EQ(std::string::npos, text.find("creating the unpacking folder")) << text;
  EXPECT_EQ(installed, ReadTree(target_));
  // Nothing left on that drive (its root, which the library cannot list).
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((small + L"\\*").c_str(), &entry);
  int entries = 0;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) ++entries;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  EXPECT_EQ(0, entries);
}

void writeMarker(const fs::path& folder, DWORD pid, ULONGLONG created) {
  char text[128];
  std::snprintf(text, sizeof(text), "Quillvane setup unpacking folder\r\nprocess %08lx %016llx\r\n",
                static_cast<unsigned long>(pid), created);
  WriteFile(folder / L"quillvane-setup.marker", text);
}

// Makes the account `sid` (SDDL form) the owner of `path`; true when the
// owner read back is that account.
bool SetOwner(const fs::path& path, const wchar_t* sidText) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(sidText, &sid)) return false;
  SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr,
                        nullptr, nullptr);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool same = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
              owner != nullptr && EqualSid(owner, sid);
  if (descriptor != nullptr) LocalFree(descriptor);
  LocalFree(sid);
  return same;
}

// The review's attack: a forged unpacking folder in the temporary folder,
// its marker naming a dead process, holding a file and a link to a folder
// of precious files elsewhere. The run may remove the forged folder, and
// the link as a link, but every precious file stays.
TEST_F(OneFileSetup, AForgedLeftoverLeadsNowhere) {
  ULONGLONG killedCreated = 0;
  DWORD killedId = StartAndKill(&killedCreated);
  ASSERT_NE(0u, killedId);
  const fs::path precious = work_ / L"precious";
  for (int i = 0; i < 4; ++i) WriteFile(precious / (L"file" + std::to_wstring(i) + L".txt"), "precious");
  WriteFile(precious / L"sub" / L"deep.txt", "precious");
  const fs::path forged = fs::path(TempFolder()) / L"Quillvane-setup-00000000deadbeef";
  ASSERT_TRUE(RemoveTreeLinkSafe(forged.wstring()));
  WriteFile(forged / L"a" / L"file.txt", "forged");
  writeMarker(forged, killedId, killedCreated);
  ASSERT_TRUE(MakeFolderLink((forged / L"b").wstring(), precious.wstring()));

  ExpectInstalled(RunSetup(setup_, Silent()));
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(precious)) count += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(5, count);
  // Everything of the forged folder but the link went (Windows removes the
  // link too; Wine cannot remove a Linux link to a folder at all).
  EXPECT_FALSE(fs::exists(forged / L"a"));
  EXPECT_FALSE(fs::exists(forged / L"quillvane-setup.marker"));
  EXPECT_TRUE(RemoveTreeLinkSafe(forged.wstring()));
}

// What a killed run left is removed by the next run; folders that are not
// provably a dead run's own stay.
TEST_F(OneFileSetup, RemovesWhatAKilledRunLeftAndNothingElse) {
  ULONGLONG killedCreated = 0;
  DWORD killedId = StartAndKill(&killedCreated);
  ASSERT_NE(0u, killedId);

  fs::path temp = TempFolder();
  const fs::path leftover = temp / L"Quillvane-setup-00000000000000a1";
  const fs::path running = temp / L"Quillvane-setup-00000000000000a2";
  const fs::path noMarker = temp / L"Quillvane-setup-00000000000000a3";
  const fs::path badMarker = temp / L"Quillvane-setup-00000000000000a4";
  const fs::path otherName = temp / L"Quillvane-setup-old";
  WriteFile(leftover / L"Quillvane" / L"chrome.exe", "half unpacked");
  writeMarker(leftover, killedId, killedCreated);
  WriteFile(running / L"Quillvane" / L"chrome.exe", "being unpacked");
  writeMarker(running, GetCurrentProcessId(), ProcessCreationTime(GetCurrentProcess()));
  WriteFile(noMarker / L"notes.txt", "someone else's");
  WriteFile(badMarker / L"quillvane-setup.marker", "not a marker");
  WriteFile(otherName / L"notes.txt", "someone else's");
  writeMarker(otherName, killedId, killedCreated);
  // Another account's folder, marker and all: under the system account the
  // temporary folder is every user's to write in.
  const fs::path otherOwner = temp / L"Quillvane-setup-00000000000000a5";
  WriteFile(otherOwner / L"notes.txt", "another account's");
  writeMarker(otherOwner, killedId, killedCreated);
  bool ownerSet = SetOwner(otherOwner, L"S-1-5-32-545");  // the Users group

  ExpectInstalled(RunSetup(setup_, Silent()));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(running / L"Quillvane" / L"chrome.exe"));
  EXPECT_TRUE(fs::exists(noMarker / L"notes.txt"));
  EXPECT_TRUE(fs::exists(badMarker / L"quillvane-setup.marker"));
  EXPECT_TRUE(fs::exists(otherName / L"notes.txt"));
  if (ownerSet) {
    EXPECT_TRUE(fs::exists(otherOwner / L"notes.txt"));
  } else {
    std::printf("the file system kept no other owner: that row was not tried\n");
  }
  for (const fs::path& folder : {leftover, running, noMarker, badMarker, otherName, otherOwner}) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace
}  // namespace qvtest
