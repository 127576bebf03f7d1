#include "common/folder_tree.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"
#include "tests/support/wine_paths.h"
#include "common/unlocked_open.h"
#include "tests/unit/common/oplocked_names.h"

namespace fs = std::filesystem;

namespace {

class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    root_ = fs::temp_directory_path() /
            ("qv-tree-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
    ASSERT_TRUE(qvtest::RemoveTreeLinkSafe(root_.wstring()));
    fs::create_directories(root_);
    // The precious files lie outside the tree being deleted.
    precious_ = root_ / L"precious";
    for (int i = 0; i < 5; ++i) Write(precious_ / (L"file" + std::to_wstring(i) + L".txt"), "keep me");
    Write(precious_ / L"sub" / L"deep.txt", "keep me too");
  }
  // fs::remove_all would go through the links.
  void TearDown() override {
    if (GetEnvironmentVariableW(L"QV_KEEP", nullptr, 0) == 0) (void)qvtest::RemoveTreeLinkSafe(root_.wstring());
  }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  int PreciousCount() const {
    int count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(precious_, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (it->is_regular_file()) ++count;
    }
    return count;
  }

  // Windows removes a link through its own handle. Wine cannot remove a
  // Linux symbolic link to a folder through any Windows call (it would
  // remove the folder it points to, which must not be empty then, and
  // fails): there the links stay, as links, and nothing else.
  static void ExpectGoneOrOnlyLinksLeft(const fs::path& tree) {
    DWORD attributes = GetFileAttributesW(tree.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((tree / L"*").c_str(), &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ExpectGoneOrOnlyLinksLeft(tree / name);
      } else {
        ADD_FAILURE() << "left: " << (tree / name).string();
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }

  fs::path root_;
  fs::path precious_;
};

TEST_F(FolderTree, DeletesATreeWithReadOnlyFiles) {
  fs::path tree = root_ / L"tree";
  Write(tree / L"a.txt", "a");
  Write(tree / L"sub" / L"b.txt", "b");
  Write(tree / L"sub" / L"deeper" / L"c.txt", "c");
  fs::create_directories(tree / L"empty");
  SetFileAttributesW((tree / L"sub" / L"b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((tree / L"a.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), DeleteFolderTree(tree.c_str()));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), DeleteFolderTree(tree.c_str()));  // not there: done
}

// A read-only file outside the tree with a second name planted inside it:
// the tree's deletion must not change the file's attributes, which belong
// to the file, not to the name.
TEST_F(FolderTree, AHardLinkLeavesTheFilesAttributesAlone) {
  fs::path tree = root_ / L"tree";
  Write(tree / L"own.txt", "own");
  fs::path outside = precious_ / L"file0.txt";
  ASSERT_TRUE(SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateHardLinkW((tree / L"planted.txt").c_str(), outside.c_str(), nullptr)) << GetLastError();
  (void)DeleteFolderTree(tree.c_str());
  EXPECT_FALSE(fs::exists(tree / L"own.txt"));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY),
            GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(6, PreciousCount());
  SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FolderTree, AFileIsNoFolder) {
  Write(root_ / L"file.txt", "x");
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), DeleteFolderTree((root_ / L"file.txt").c_str()));
  EXPECT_TRUE(fs::exists(root_ / L"file.txt"));
}

TEST_F(FolderTree, AFileInUseStaysAndTheRestGoes) {
  fs::path tree = root_ / L"tree";
  Write(tree / L"busy.txt", "busy");
  Write(tree / L"free.txt", "free");
  HANDLE busy = CreateFileW((tree / L"busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, busy);
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), DeleteFolderTree(tree.c_str()));
  CloseHandle(busy);
  EXPECT_TRUE(fs::exists(tree / L"busy.txt"));
  EXPECT_FALSE(fs::exists(tree / L"free.txt"));
}

// A file open without read sharing but with delete sharing goes, as
// DeleteFileW would delete it.
TEST_F(FolderTree, AFileOpenForDeletionSharingGoes) {
  fs::path tree = root_ / L"tree";
  Write(tree / L"held.txt", "held");
  HANDLE held = CreateFileW((tree / L"held.txt").c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  (void)DeleteFolderTree(tree.c_str());
  CloseHandle(held);
  EXPECT_FALSE(fs::exists(tree / L"held.txt"));
}

// A link inside the tree is removed as a link: the folder it points to and
// everything in it stays.
TEST_F(FolderTree, ALinkIsRemovedAsALink) {
  fs::path tree = root_ / L"tree";
  Write(tree / L"file.txt", "x");
  fs::create_directories(tree / L"sub");
  ASSERT_TRUE(qvtest::MakeFolderLink((tree / L"link").wstring(), precious_.wstring()));
  ASSERT_TRUE(qvtest::MakeFolderLink((tree / L"sub" / L"link").wstring(), precious_.wstring()));
  (void)DeleteFolderTree(tree.c_str());
  EXPECT_EQ(6, PreciousCount());
  ExpectGoneOrOnlyLinksLeft(tree);
}

// The folder named is itself a link: the link goes, its target stays.
TEST_F(FolderTree, ALinkInTheFoldersPlaceIsRemovedAsALink) {
  fs::path link = root_ / L"tree";
  ASSERT_TRUE(qvtest::MakeFolderLink(link.wstring(), precious_.wstring()));
  (void)DeleteFolderTree(link.c_str());
  EXPECT_EQ(6, PreciousCount());
  ExpectGoneOrOnlyLinksLeft(link);
}

// The folder's owner: once the first file of `a` in the tree args[0] is
// gone, swaps the folder `b` for a link to args[1]. Sets the event args[2]
// when it watches; gives up when the event args[3] is set. 0 when swapped.
int SwapForALink(const std::vector<std::wstring>& args) {
  if (args.size() != 4) return 2;
  const fs::path tree = args[0];
  HANDLE watching = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[2].c_str());
  HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, args[3].c_str());
  if (watching == nullptr || stop == nullptr) return 3;
  SetEvent(watching);
  const fs::path first = tree / L"a" / L"f0";
  while (GetFileAttributesW(first.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return 1;
  }
  DeleteFileW((tree / L"b" / L"own.txt").c_str());
  RemoveDirectoryW((tree / L"b").c_str());
  return qvtest::MakeFolderLink((tree / L"b").wstring(), args[1]) ? 0 : 1;
}
const qvtest::HelperProcess kSwapForALink(L"swap-for-a-link", SwapForALink);

// The race of a folder its owner swaps for a link while the deletion is
// under way (the review's case): `a` holds 3,000 files; once the deletion
// has begun to empty it, `b` (listed as a folder) is replaced by a link to
// the precious folder. Nothing of it may go.
TEST_F(FolderTree, AFolderSwappedForALinkDuringTheDeletionIsRemovedAsALink) {
  fs::path tree = root_ / L"tree";
  constexpr int kFiles = 3000;
  fs::create_directories(tree / L"a");
  for (int i = 0; i < kFiles; ++i) std::ofstream(tree / L"a" / (L"f" + std::to_wstring(i)));
  Write(tree / L"b" / L"own.txt", "b");
  const std::wstring watchingName = qvtest::HelperObjectName(L"swap-watching");
  const std::wstring stopName = qvtest::HelperObjectName(L"swap-stop");
  HANDLE watching = CreateEventW(nullptr, TRUE, FALSE, watchingName.c_str());
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
  HANDLE swapper = qvtest::StartHelper(L"swap-for-a-link", {tree.wstring(), precious_.wstring(), watchingName, stopName});
  ASSERT_NE(nullptr, swapper);
  HANDLE either[] = {watching, swapper};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, either, FALSE, 60000)) << "the swapper did not start";
  DWORD result = DeleteFolderTree(tree.c_str());
  SetEvent(stop);
  WaitForSingleObject(swapper, 60000);
  DWORD swapped = 1;
  GetExitCodeProcess(swapper, &swapped);
  CloseHandle(swapper);
  CloseHandle(watching);
  CloseHandle(stop);
  ASSERT_EQ(0u, swapped) << "the link was not made in time";
  EXPECT_EQ(6, PreciousCount());
  // The rest of the tree went; the link never led anywhere.
  (void)result;
  ExpectGoneOrOnlyLinksLeft(tree);
}

// An installed folder is held through one handle, listed through it, and
// its entries deleted, renamed out and back in relative to it: only the
// entry named goes (after a listing of the same handle too), a link as a
// link, and a name that is not there is nothing to delete.
TEST_F(FolderTree, AHeldFolderLosesOnlyTheEntriesNamed) {
  fs::path tree = root_ / L"held";
  Write(tree / L"a" / L"keep.txt", "a");
  Write(tree / L"b" / L"inner" / L"go.txt", "b");
  Write(tree / L"c.txt", "c");
  ASSERT_TRUE(qvtest::MakeFolderLink((tree / L"link").wstring(), precious_.wstring()));
  UniqueFile held;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenHeldFolder(tree.c_str(), &held));
  size_t count = 0;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CountFolderEntries(held.get(), nullptr, nullptr, &count));
  EXPECT_EQ(4u, count);

  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), DeleteFolderEntry(held.get(), L"B"));
  EXPECT_FALSE(fs::exists(tree / L"b"));
  EXPECT_TRUE(fs::exists(tree / L"a" / L"keep.txt"));
  EXPECT_TRUE(fs::exists(tree / L"c.txt"));
  (void)DeleteFolderEntry(held.get(), L"link");  // Wine cannot remove a Linux link to a folder
  EXPECT_EQ(6, PreciousCount());
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), DeleteFolderEntry(held.get(), L"missing"));

  const fs::path out = root_ / L"moved.txt";
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MoveEntryOut(held.get(), L"c.txt", out.c_str()));
  EXPECT_FALSE(fs::exists(tree / L"c.txt"));
  EXPECT_TRUE(fs::exists(out));
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MoveFileIn(out.c_str(), held.get(), L"back.txt"));
  EXPECT_TRUE(fs::exists(tree / L"back.txt"));
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), MoveEntryOut(held.get(), L"back.txt", (tree / L"a" / L"keep.txt").c_str()))
      << "an existing name is never replaced";
  // Held, the folder cannot be renamed away.
  EXPECT_FALSE(MoveFileW(tree.c_str(), (root_ / L"renamed").c_str()));
}

TEST_F(FolderTree, APrivateFolderIsNewAndProtected) {
  fs::path folder = root_ / L"private";
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreatePrivateFolder(folder.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), CreatePrivateFolder(folder.c_str()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor));
  // This account, SYSTEM and the Administrators; nothing inherited.
  ASSERT_NE(nullptr, dacl);
  EXPECT_GE(dacl->AceCount, 2);
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(0, ace->AceFlags & INHERITED_ACE);
  }
  LocalFree(descriptor);
}

TEST_F(FolderTree, WhatThisAccountMakesIsItsOwn) {
  fs::path folder = root_ / L"mine";
  fs::create_directories(folder);
  UniqueFile handle;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenTreeRoot(folder.c_str(), &handle));
  EXPECT_TRUE(IsOwnedByThisRun(handle.get()));
}

TEST_F(FolderTree, ASmallFileIsReadThroughItsFolder) {
  fs::path folder = root_ / L"with-marker";
  Write(folder / L"marker", "hello");
  UniqueFile handle;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenTreeRoot(folder.c_str(), &handle));
  char buffer[16];
  DWORD length = 0;
  ASSERT_TRUE(ReadFileInFolder(handle.get(), L"marker", buffer, sizeof(buffer), &length));
  EXPECT_EQ("hello", std::string(buffer, length));
  EXPECT_FALSE(ReadFileInFolder(handle.get(), L"missing", buffer, sizeof(buffer), &length));
  // A link in a marker's place is no marker.
  ASSERT_TRUE(qvtest::MakeFolderLink((folder / L"link").wstring(), precious_.wstring()));
  EXPECT_FALSE(ReadFileInFolder(handle.get(), L"link", buffer, sizeof(buffer), &length));
}

// A tree, or a small file, under another account's oplock is not waited
// for: it stays, unread.
TEST_F(FolderTree, ATreeOrFileUnderAnOplockIsLeft) {
  fs::path tree = root_ / L"oplocked-tree";
  Write(tree / L"a.txt", "a");
  {
    OplockedNames oplocked(L"oplocked-tree");
    EXPECT_EQ(kErrorOplockBreakInProgress, DeleteFolderTree(tree.c_str()));
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_TRUE(fs::exists(tree / L"a.txt"));

  Write(root_ / L"oplocked-marker", "hello");
  UniqueFile folder;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenTreeRoot(root_.c_str(), &folder));
  char buffer[16];
  DWORD length = 0;
  {
    OplockedNames oplocked(L"oplocked-marker");
    EXPECT_FALSE(ReadFileInFolder(folder.get(), L"oplocked-marker", buffer, sizeof(buffer), &length));
    EXPECT_FALSE(
        ReadFileInFolder(nullptr, (root_ / L"oplocked-marker").c_str(), buffer, sizeof(buffer), &length));
    EXPECT_EQ(2, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_TRUE(ReadFileInFolder(nullptr, (root_ / L"oplocked-marker").c_str(), buffer, sizeof(buffer), &length));
  EXPECT_EQ("hello", std::string(buffer, length));
}

// Every open an elevated run makes of a name others may read, and so hold
// an oplock on, is refused at once instead of waiting: an entry deep in a
// tree being deleted, the installed folder held, a rename aside, the
// marker's deletion. Each leaves what it met as it was.
TEST_F(FolderTree, EachOpenOfANameOthersMayReadRefusesAnOplock) {
  fs::path tree = root_ / L"tree";
  struct Row {
    const char* what;
    const wchar_t* oplocked;  // the name under the oplock
    DWORD (*act)(const fs::path& tree);
    const wchar_t* stays;  // what is still there afterwards, below the tree
  } rows[] = {
      {"an entry inside a tree deletion", L"locked.pak",
       [](const fs::path& t) { return DeleteFolderTree(t.c_str()); }, L"sub\\locked.pak"},
      {"the installed folder held", L"tree",
       [](const fs::path& t) {
         UniqueFile held;
         return OpenHeldFolder(t.c_str(), &held);
       },
       L"sub\\locked.pak"},
      {"the rename aside", L"tree",
       [](const fs::path& t) { return RenameUnlocked(t.c_str(), (t.wstring() + L".qvsetup-old").c_str()); },
       L"sub\\locked.pak"},
      {"the marker's deletion", L"tree.qvsetup-marker",
       [](const fs::path& t) { return DeleteFileUnlocked((t.wstring() + L".qvsetup-marker").c_str()); },
       L"..\\tree.qvsetup-marker"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Write(tree / L"sub" / L"locked.pak", "pak");
    Write(tree / L"other.pak", "other");
    Write(root_ / L"tree.qvsetup-marker", "marker");
    {
      OplockedNames oplocked(row.oplocked);
      EXPECT_EQ(kErrorOplockBreakInProgress, row.act(tree));
      EXPECT_GE(OplockedNames::Refused(), 1);
      EXPECT_EQ(0, OplockedNames::Waiting());
    }
    EXPECT_TRUE(fs::exists(tree / row.stays));
    EXPECT_FALSE(fs::exists(root_ / L"tree.qvsetup-old"));
  }
  // Without the oplock each goes through.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), DeleteFileUnlocked((root_ / L"tree.qvsetup-marker").c_str()));
  EXPECT_FALSE(fs::exists(root_ / L"tree.qvsetup-marker"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), RenameUnlocked(tree.c_str(), (root_ / L"aside").c_str()));
  EXPECT_TRUE(fs::exists(root_ / L"aside" / L"sub" / L"locked.pak"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), DeleteFolderTree((root_ / L"aside").c_str()));
  EXPECT_FALSE(fs::exists(root_ / L"aside"));
}

TEST_F(FolderTree, TheTemporaryFolderEndsInABackslash) {
  PathBuffer folder;
  ASSERT_TRUE(GetTemporaryFolder(&folder));
  EXPECT_EQ(L'\\', folder.Get()[folder.Length() - 1]);
}

}  // namespace
