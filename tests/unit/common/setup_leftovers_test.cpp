#include "common/setup_leftovers.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/folder_tree.h"
#include "common/setup_lock.h"
#include "tests/support/dacl_text.h"
#include "tests/support/helper_process.h"
#include "tests/unit/common/oplocked_names.h"

namespace fs = std::filesystem;

namespace {

// This process's account, as the token names it: its SID (null when it
// could not be read) and the SID as text.
class ThisAccount {
 public:
  ThisAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD needed = 0;
    read_ = GetTokenInformation(token, TokenUser, user_, sizeof(user_), &needed) != FALSE;
    CloseHandle(token);
  }
  PSID Sid() const { return read_ ? reinterpret_cast<const TOKEN_USER*>(user_)->User.Sid : nullptr; }
  std::wstring Text() const {
    wchar_t* text = nullptr;
    if (Sid() == nullptr || !ConvertSidToStringSidW(Sid(), &text)) return {};
    std::wstring copy = text;
    LocalFree(text);
    return copy;
  }

 private:
  alignas(8) BYTE user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  bool read_ = false;
};

TEST(SetupLeftovers, NamesBesideTheFolder) {
  struct Case {
    std::wstring folder;
    bool fits;
    std::wstring staged;
  } cases[] = {
      {L"C:\\Program Files\\Quillvane", true, L"C:\\Program Files\\Quillvane.qvsetup-new"},
      {L"C:\\Q\\", true, L"C:\\Q.qvsetup-new"},
      {L"C:\\Q\\\\", true, L"C:\\Q.qvsetup-new"},
      {L"\\\\server\\share\\Q", true, L"\\\\server\\share\\Q.qvsetup-new"},
      {L"", false, L""},
      {L"\\\\", false, L""},
      // The marker's suffix is the longest: 15 characters.
      {L"C:\\" + std::wstring(241, L'q'), true, L"C:\\" + std::wstring(241, L'q') + L".qvsetup-new"},
      {L"C:\\" + std::wstring(242, L'q'), false, L""},
  };
  for (const Case& c : cases) {
    SetupLeftoverPaths paths;
    ASSERT_EQ(c.fits, ComposeLeftoverPaths(c.folder.c_str(), &paths)) << c.folder.size();
    if (!c.fits) continue;
    EXPECT_EQ(c.staged, paths.staged.Get());
    std::wstring base = c.staged.substr(0, c.staged.size() - 12);
    EXPECT_EQ(base + L".qvsetup-old", paths.aside.Get());
    EXPECT_EQ(base + L".qvsetup-marker", paths.marker.Get());
  }
}

class SettleOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-leftovers-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    target_ = root_ / L"Quillvane";
    ASSERT_TRUE(ComposeLeftoverPaths(target_.wstring().c_str(), &paths_));
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void MakeInstallation(const fs::path& folder, const std::string& version) {
    Write(folder / L"chrome.exe", version);
    Write(folder / L"uninstall.exe", version);
  }

  fs::path Staged() const { return paths_.staged.Get(); }
  fs::path Aside() const { return paths_.aside.Get(); }
  fs::path Marker() const { return paths_.marker.Get(); }

  fs::path root_;
  fs::path target_;
  SetupLeftoverPaths paths_;
};

TEST_F(SettleOnDisk, TheMarkerIsWrittenAndKnownByItsContent) {
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WriteSetupMarker(paths_.marker.Get()));
  EXPECT_EQ(kMarkerContent, Read(Marker()));
  EXPECT_TRUE(IsSetupMarker(paths_.marker.Get()));
  for (const std::string& other : {std::string(), std::string(kMarkerContent) + "x",
                                   std::string(kMarkerContent).substr(1), std::string("not the marker")}) {
    Write(Marker(), other);
    EXPECT_FALSE(IsSetupMarker(paths_.marker.Get())) << other;
  }
  fs::remove(Marker());
  fs::create_directories(Marker());
  EXPECT_FALSE(IsSetupMarker(paths_.marker.Get()));
}

// The marker and the folders beside the target lie where other accounts
// may write: one of them under another account's oplock is not waited for,
// and counts as not setup's.
TEST_F(SettleOnDisk, AMarkerUnderAnOplockCountsAsNone) {
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WriteSetupMarker(paths_.marker.Get()));
  MakeInstallation(Staged(), "new");
  {
    OplockedNames oplocked(L".qvsetup-marker");
    EXPECT_FALSE(IsSetupMarker(paths_.marker.Get()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), SettleSetupLeftovers(target_.wstring().c_str(), false));
    EXPECT_EQ(2, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_EQ("new", Read(Staged() / L"chrome.exe"));
  EXPECT_TRUE(IsSetupMarker(paths_.marker.Get()));
}

TEST_F(SettleOnDisk, LeftoversUnderAnOplockStay) {
  MakeInstallation(Aside(), "earlier");
  MakeInstallation(Staged(), "new");
  Write(Marker(), kMarkerContent);
  {
    // Not put back, not deleted.
    OplockedNames oplocked(L".qvsetup-old");
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), SettleSetupLeftovers(target_.wstring().c_str(), true));
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_EQ("earlier", Read(Aside() / L"chrome.exe"));
  MakeInstallation(Staged(), "new");
  {
    OplockedNames oplocked(L".qvsetup-new");
    EXPECT_EQ(kErrorOplockBreakInProgress, SettleSetupLeftovers(target_.wstring().c_str(), false));
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_EQ("new", Read(Staged() / L"chrome.exe"));
  EXPECT_FALSE(fs::exists(Aside()));
  EXPECT_TRUE(fs::exists(Marker()));
}

// The folder missing, the earlier installation aside, a staged copy: the
// installer puts the earlier one back and deletes the rest.
TEST_F(SettleOnDisk, TheInstallerPutsTheEarlierInstallationBack) {
  MakeInstallation(Aside(), "earlier");
  Write(Aside() / L"locales" / L"de.pak", "de");
  MakeInstallation(Staged(), "new");
  Write(Marker(), kMarkerContent);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), SettleSetupLeftovers(target_.wstring().c_str(), true));
  EXPECT_EQ("earlier", Read(target_ / L"chrome.exe"));
  EXPECT_EQ("de", Read(target_ / L"locales" / L"de.pak"));
  EXPECT_FALSE(fs::exists(Aside()));
  EXPECT_FALSE(fs::exists(Staged()));
  EXPECT_FALSE(fs::exists(Marker()));
}

// With the folder in place, or for the uninstaller, nothing beside it is
// needed: everything of setup's goes, the folder stays as it is.
TEST_F(SettleOnDisk, WhatTheFolderDoesNotNeedIsDeleted) {
  struct Case {
    bool targetThere;
    bool putBack;
  } cases[] = {{true, true}, {true, false}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.targetThere) + std::to_string(c.putBack));
    fs::remove_all(target_);
    if (c.targetThere) MakeInstallation(target_, "new");
    MakeInstallation(Aside(), "earlier");
    Write(Staged() / L"part.pak", "part");
    Write(Marker(), kMarkerContent);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), SettleSetupLeftovers(target_.wstring().c_str(), c.putBack));
    EXPECT_EQ(c.targetThere, fs::exists(target_ / L"chrome.exe"));
    if (c.targetThere) {
      EXPECT_EQ("new", Read(target_ / L"chrome.exe"));
    }
    EXPECT_FALSE(fs::exists(Aside()));
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_FALSE(fs::exists(Marker()));
  }
}

// Without setup's own marker the folders are someone else's.
TEST_F(SettleOnDisk, NothingIsTouchedWithoutTheMarker) {
  // The last: the marker's text under a second name of a file made
  // elsewhere, which vouches for nothing.
  const char* kLinked = "a second name of the marker's text";
  for (const char* marker : {static_cast<const char*>(nullptr), "Quillvane Setup", kLinked}) {
    SCOPED_TRACE(marker == nullptr ? "no marker" : marker);
    fs::remove_all(root_);
    MakeInstallation(Aside(), "mine");
    Write(Staged() / L"notes.txt", "mine");
    if (marker == kLinked) {
      Write(root_ / L"elsewhere", kMarkerContent);
      ASSERT_TRUE(CreateHardLinkW(Marker().c_str(), (root_ / L"elsewhere").c_str(), nullptr)) << GetLastError();
    } else if (marker != nullptr) {
      Write(Marker(), marker);
    }
    for (bool putBack : {true, false}) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), SettleSetupLeftovers(target_.wstring().c_str(), putBack));
    }
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_EQ("mine", Read(Aside() / L"chrome.exe"));
    EXPECT_EQ("mine", Read(Staged() / L"notes.txt"));
    EXPECT_EQ(marker != nullptr, fs::exists(Marker()));
  }
}

// An aside folder that is no installation is not put back; with the folder
// missing it stays, and so does the marker, for a later run.
TEST_F(SettleOnDisk, AnIncompleteAsideFolderIsNotPutBack) {
  Write(Aside() / L"chrome.exe", "earlier");
  Write(Marker(), kMarkerContent);
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), SettleSetupLeftovers(target_.wstring().c_str(), true));
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(fs::exists(Aside() / L"chrome.exe"));
  EXPECT_TRUE(fs::exists(Marker()));
}

// Another setup: takes the lock named by args[0], sets the event args[1],
// waits for the event args[2], then releases the lock (args[3] "release")
// or ends holding it, which abandons it. 0 when it got the lock.
int HoldSetupLock(const std::vector<std::wstring>& args) {
  if (args.size() != 4) return 2;
  SetupLock lock;
  DWORD error = 0;
  SetupLockResult result = AcquireSetupLock(args[0].c_str(), &lock, &error);
  HANDLE taken = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[1].c_str());
  HANDLE finish = OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str());
  if (taken == nullptr || finish == nullptr) return 3;
  SetEvent(taken);
  WaitForSingleObject(finish, 10000);
  if (args[3] != L"release") (void)lock.release();
  return result == SetupLockResult::kAcquired ? 0 : 1;
}
const qvtest::HelperProcess kHoldSetupLock(L"hold-setup-lock", HoldSetupLock);

// The setup lock, under a name of the test's own: a second taker is told
// it is held; the lock of a holder that ended without releasing it passes
// on; a released lock can be taken again.
TEST(SetupLockTest, OneHolderAtATime) {
  const std::wstring name = L"Global\\QuillvaneSetupLockTest" + std::to_wstring(GetCurrentProcessId());
  for (bool release : {true, false}) {
    SCOPED_TRACE(release ? "released" : "abandoned");
    const std::wstring takenName = qvtest::HelperObjectName(L"lock-taken");
    const std::wstring finishName = qvtest::HelperObjectName(L"lock-finish");
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, takenName.c_str());
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, finishName.c_str());
    HANDLE holder =
        qvtest::StartHelper(L"hold-setup-lock", {name, takenName, finishName, release ? L"release" : L"abandon"});
    ASSERT_NE(nullptr, holder);
    HANDLE either[] = {taken, holder};
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, either, FALSE, 60000)) << "the holder did not start";
    {
      SetupLock second;
      DWORD error = 0;
      EXPECT_EQ(static_cast<int>(SetupLockResult::kHeld),
                static_cast<int>(AcquireSetupLock(name.c_str(), &second, &error)));
      EXPECT_FALSE(second);
    }
    SetEvent(finish);
    WaitForSingleObject(holder, 60000);
    DWORD holderResult = 1;
    GetExitCodeProcess(holder, &holderResult);
    EXPECT_EQ(0u, holderResult) << "the first taker did not get the lock";
    CloseHandle(holder);
    CloseHandle(taken);
    CloseHandle(finish);
    SetupLock after;
    DWORD error = 0;
    EXPECT_EQ(static_cast<int>(SetupLockResult::kAcquired),
              static_cast<int>(AcquireSetupLock(name.c_str(), &after, &error)));
    EXPECT_TRUE(after);
  }
}

// What another account leaves under the mutex's name counts for nothing:
// its own held mutex, one whose DACL shuts this run out, another kind of
// object. Each lets the run go on (kAcquired without a mutex).
TEST(SetupLockTest, AStrangersObjectOfThatNameHoldsNothingOff) {
  const std::wstring base = L"Global\\QuillvaneSetupLockStranger" + std::to_wstring(GetCurrentProcessId());
  struct Row {
    const char* what;
    const wchar_t* sddl;  // null: an event instead of a mutex
  } rows[] = {
      {"another account's mutex, held", L"O:S-1-5-32-545D:(A;;GA;;;WD)"},
      {"a mutex that shuts this run out, held", L"O:S-1-5-32-545D:P(A;;GA;;;S-1-5-32-545)"},
      {"an event of that name", nullptr},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::wstring name = base + L"-" + std::to_wstring(i++);
    HANDLE object = nullptr;
    if (row.sddl != nullptr) {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
      SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
      object = CreateMutexW(&attributes, TRUE, name.c_str());
      LocalFree(descriptor);
    } else {
      object = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    }
    ASSERT_NE(nullptr, object);
    SetupLock lock;
    DWORD error = 0;
    EXPECT_EQ(static_cast<int>(SetupLockResult::kAcquired),
              static_cast<int>(AcquireSetupLock(name.c_str(), &lock, &error)));
    EXPECT_FALSE(lock);
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), error);
    CloseHandle(object);
  }
}

// The installation's lock file: one holder at a time, gone with its holder.
TEST_F(SettleOnDisk, TheInstallationsLockHasOneHolder) {
  InstallationLock first;
  ASSERT_TRUE(TakeInstallationLock(target_.wstring().c_str(), &first));
  ASSERT_TRUE(first);
  fs::path file = target_.wstring() + kLockSuffix;
  EXPECT_TRUE(fs::exists(file));
  InstallationLock second;
  EXPECT_FALSE(TakeInstallationLock((target_.wstring() + L"\\").c_str(), &second));
  EXPECT_FALSE(second);
  first.reset();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(TakeInstallationLock(target_.wstring().c_str(), &second));
  EXPECT_TRUE(second);
  // Beside a folder whose parent does not exist there is nothing to lock.
  InstallationLock none;
  EXPECT_TRUE(TakeInstallationLock((root_ / L"missing" / L"Quillvane").wstring().c_str(), &none));
  EXPECT_FALSE(none);
}

// Another program: opens the file args[0] without sharing (made when
// missing), sets the event args[1] and holds it until the event args[2].
int HoldFileOpen(const std::vector<std::wstring>& args) {
  if (args.size() != 3) return 2;
  HANDLE file = CreateFileW(args[0].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  HANDLE taken = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[1].c_str());
  HANDLE finish = OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str());
  if (file == INVALID_HANDLE_VALUE || taken == nullptr || finish == nullptr) return 3;
  SetEvent(taken);
  WaitForSingleObject(finish, 30000);
  CloseHandle(file);
  return 0;
}
const qvtest::HelperProcess kHoldFileOpen(L"hold-file-open", HoldFileOpen);

// Whose lock file counts: this account's, the Administrators' or SYSTEM's.
TEST(SetupLockTest, OnlyTheInstallersAccountsLockFilesCount) {
  const ThisAccount account;
  ASSERT_NE(nullptr, account.Sid());
  const std::wstring mine = account.Text();
  struct Row {
    std::wstring sid;
    bool counts;
  } rows[] = {
      {mine, true},
      {L"S-1-5-32-544", true},  // the Administrators
      {L"S-1-5-18", true},      // SYSTEM
      {L"S-1-5-32-545", false},  // Users
      {L"S-1-5-11", false},      // Authenticated Users
      {L"S-1-1-0", false},       // Everyone
      {L"S-1-5-21-1004336348-1177238915-682003330-1013", false},  // another account
  };
  for (const Row& row : rows) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(row.sid.c_str(), &sid)) << row.sid;
    EXPECT_EQ(row.counts, InstallationLockOwnerCounts(sid)) << row.sid;
    LocalFree(sid);
  }
  EXPECT_FALSE(InstallationLockOwnerCounts(nullptr));
}

// The lock file and the marker lie where other accounts may create files:
// only SYSTEM, the Administrators and a run's own account that is not
// elevated may open them, nothing inherited from the folder (in C:\ Users
// may read), so no stranger can hold open one that a power cut left.
TEST_F(SettleOnDisk, SetupsFilesBesideATargetAreOpenToNoStranger) {
  const ThisAccount account;
  PSID mine = account.Sid();
  ASSERT_NE(nullptr, mine);
  const std::wstring kAdministrative = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
  const std::wstring kWithMine = kAdministrative + L"(A;;FA;;;" + account.Text() + L")";
  struct Row {
    bool elevated;
    PSID user;
    const wchar_t* sddl;  // null: none is made
  } rows[] = {
      {true, mine, kAdministrative.c_str()},
      {false, mine, kWithMine.c_str()},
      {false, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    RightsText sddl;
    ASSERT_EQ(row.sddl != nullptr, ComposeSetupFileRights(row.elevated, row.user, &sddl)) << row.elevated;
    if (row.sddl != nullptr) {
      EXPECT_EQ(std::wstring(row.sddl), sddl.Get());
    }
  }
  // This run's, as the descriptor the files are made with.
  LocalMemory rights;
  ASSERT_TRUE(MakeSetupFileRights(&rights));
  wchar_t* made = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(rights.memory, SDDL_REVISION_1,
                                                                    DACL_SECURITY_INFORMATION, &made, nullptr));
  EXPECT_EQ(RunsElevated() ? kAdministrative : kWithMine, made);
  LocalFree(made);
  InstallationLock lock;
  ASSERT_TRUE(TakeInstallationLock(target_.wstring().c_str(), &lock));
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), WriteSetupMarker(paths_.marker.Get()));
  // Wine keeps no DACL on files, but makes a new file's Unix mode from the
  // descriptor given: one made with the folder's rights reads back with
  // Everyone's read, the two made here without.
  Write(root_ / L"plain", "x");
  EXPECT_NE(std::wstring::npos, qvtest::DaclText((root_ / L"plain").wstring()).find(L";;;WD)"));
  for (const std::wstring& file : {target_.wstring() + kLockSuffix, Marker().wstring()}) {
    std::wstring dacl = qvtest::DaclText(file);
    EXPECT_FALSE(dacl.empty()) << file;
    EXPECT_EQ(std::wstring::npos, dacl.find(L";;;WD)")) << file << L": " << dacl;
  }
}

// A file at the lock's name: held by another program, or left there, with
// an owner that counts or another account's, or a second name of another
// file. Only the installers' own holds a run off; another account's, and a
// file of two names whoever owns it, is passed by and left as it is, never
// deleted; a left one of theirs is deleted and the lock made anew.
TEST_F(SettleOnDisk, AStrangersLockFileHoldsNothingOff) {
  PSID users = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-545", &users));
  const fs::path file = target_.wstring() + kLockSuffix;
  // An installed file, which the Administrators own; a user may give it a
  // second name at the lock's and hold it open.
  const fs::path installed = root_ / L"installed.pak";
  struct Row {
    const char* what;
    bool held;
    bool strangers;
    bool linked;     // the file at the lock's name is a second name of `installed`
    bool goesOn;     // TakeInstallationLock's answer
    bool locked;     // it holds the lock
  } rows[] = {
      {"held, an owner that counts", true, false, false, false, false},
      {"held, another account's", true, true, false, true, false},
      {"left, an owner that counts", false, false, false, true, true},
      {"left, another account's", false, true, false, true, false},
      {"held, a second name of an installed file", true, false, true, true, false},
      {"left, a second name of an installed file", false, false, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(file);
    fs::remove(installed);
    if (row.linked) {
      Write(installed, "someone's");
      ASSERT_TRUE(CreateHardLinkW(file.c_str(), installed.c_str(), nullptr)) << GetLastError();
    } else {
      Write(file, "someone's");
    }
    HANDLE holder = nullptr;
    HANDLE taken = nullptr;
    HANDLE finish = nullptr;
    const std::wstring takenName = qvtest::HelperObjectName(L"file-taken");
    const std::wstring finishName = qvtest::HelperObjectName(L"file-finish");
    if (row.held) {
      taken = CreateEventW(nullptr, TRUE, FALSE, takenName.c_str());
      finish = CreateEventW(nullptr, TRUE, FALSE, finishName.c_str());
      holder = qvtest::StartHelper(L"hold-file-open", {file.wstring(), takenName, finishName});
      ASSERT_NE(nullptr, holder);
      HANDLE either[] = {taken, holder};
      ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, either, FALSE, 60000)) << "the holder did not start";
    }
    SetLockFileOwnerForTesting(row.strangers ? users : nullptr);
    InstallationLock lock;
    EXPECT_EQ(row.goesOn, TakeInstallationLock(target_.wstring().c_str(), &lock));
    SetLockFileOwnerForTesting(nullptr);
    EXPECT_EQ(row.locked, static_cast<bool>(lock));
    if (row.held) {
      SetEvent(finish);
      WaitForSingleObject(holder, 60000);
      CloseHandle(holder);
      CloseHandle(taken);
      CloseHandle(finish);
    }
    // Another account's file stays as it was; the lock made anew goes
    // with its holder.
    if (row.strangers || row.held || row.linked) {
      EXPECT_EQ("someone's", Read(file));
      if (row.linked) {
        EXPECT_EQ("someone's", Read(installed));
      }
    } else {
      WIN32_FILE_ATTRIBUTE_DATA made = {};
      ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &made));
      EXPECT_EQ(0u, made.nFileSizeLow) << "made anew";
      lock.reset();
      EXPECT_FALSE(fs::exists(file));
    }
  }
  LocalFree(users);
}

// What the installer finds at the target's name decides the earlier
// installation aside: put back into nothing; kept beside a foreign empty
// folder, a file, or a half copy, as the only complete browser (the run
// then changes nothing); deleted only beside a complete installation.
TEST_F(SettleOnDisk, TheAsideBrowserGoesOnlyBesideACompleteInstallation) {
  enum class Earlier { kPutBack, kKept, kDeleted };
  struct Row {
    const char* what;
    void (*make)(const fs::path& target);
    Earlier expected;
  } rows[] = {
      {"nothing at the target", [](const fs::path&) {}, Earlier::kPutBack},
      {"a foreign empty folder", [](const fs::path& target) { fs::create_directories(target); }, Earlier::kKept},
      {"a file", [](const fs::path& target) { Write(target, "a file"); }, Earlier::kKept},
      {"a half copy", [](const fs::path& target) { Write(target / L"chrome.exe", "new"); }, Earlier::kKept},
      {"a complete installation", [](const fs::path& target) { MakeInstallation(target, "new"); },
       Earlier::kDeleted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(root_);
    fs::create_directories(root_);
    MakeInstallation(Aside(), "earlier");
    Write(Staged() / L"part.pak", "part");
    Write(Marker(), kMarkerContent);
    row.make(target_);
    bool onlyBrowserKept = false;
    DWORD settled = SettleSetupLeftovers(target_.wstring().c_str(), true, &onlyBrowserKept);
    EXPECT_FALSE(fs::exists(Staged()));
    EXPECT_EQ(row.expected == Earlier::kKept, onlyBrowserKept);
    switch (row.expected) {
      case Earlier::kPutBack:
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), settled);
        EXPECT_EQ("earlier", Read(target_ / L"chrome.exe"));
        EXPECT_FALSE(fs::exists(Aside()));
        EXPECT_FALSE(fs::exists(Marker()));
        break;
      case Earlier::kKept:
        EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), settled);
        EXPECT_EQ("earlier", Read(Aside() / L"chrome.exe"));
        EXPECT_EQ("earlier", Read(Aside() / L"uninstall.exe"));
        EXPECT_TRUE(IsSetupMarker(paths_.marker.Get())) << "kept for a later run";
        break;
      case Earlier::kDeleted:
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), settled);
        EXPECT_EQ("new", Read(target_ / L"chrome.exe"));
        EXPECT_FALSE(fs::exists(Aside()));
        EXPECT_FALSE(fs::exists(Marker()));
        break;
    }
  }
}

}  // namespace
