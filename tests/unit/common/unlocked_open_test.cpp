// Opens that never wait on an opportunistic lock.
#include "common/unlocked_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/common/oplocked_names.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder holding planted.txt with the seven bytes "planted". The process id
// in its name keeps test processes that run at the same time apart.
class UnlockedOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv-unlocked-" + std::to_string(GetCurrentProcessId()));
    // Process ids are reused, so a folder left by an interrupted run can carry this name; its
    // files would otherwise mix with the new ones.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / L"planted.txt";
    // The unnamed stream is destroyed at the end of the statement, which closes the file. A write
    // handle still open would clash with the later opens that share reading only.
    std::ofstream(file_, std::ios::binary) << "planted";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // One ReadFile of at most 64 bytes, enough for the planted text. A failed read is recorded as a
  // test failure.
  static std::string ReadAll(HANDLE file) {
    char bytes[64];
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, bytes, sizeof(bytes), &read, nullptr));
    return std::string(bytes, read);
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(UnlockedOpen, OpensByPathAndInsideAFolder) {
  UniqueFile byPath;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            OpenUnlocked(nullptr, file_.c_str(), GENERIC_READ, FILE_SHARE_READ, kNtFileOpen, FILE_NON_DIRECTORY_FILE,
                         &byPath));
  EXPECT_EQ("planted", ReadAll(byPath.get()));

  // The relative names below start from this handle, so it must stay open until the last of them.
  UniqueFile folder;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            OpenUnlocked(nullptr, folder_.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kNtFileOpen,
                         FILE_OPEN_FOR_BACKUP_INTENT, &folder));
  UniqueFile inFolder;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            OpenUnlocked(folder.get(), L"planted.txt", GENERIC_READ, FILE_SHARE_READ, kNtFileOpen,
                         FILE_NON_DIRECTORY_FILE, &inFolder));
  EXPECT_EQ("planted", ReadAll(inFolder.get()));

  UniqueFile none;
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
            OpenUnlocked(folder.get(), L"missing.txt", GENERIC_READ, FILE_SHARE_READ, kNtFileOpen,
                         FILE_NON_DIRECTORY_FILE, &none));
  EXPECT_FALSE(none);
  // A missing folder on the way gives another code than a missing last name does above.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND),
            OpenUnlocked(nullptr, (folder_ / L"missing" / L"x.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                         kNtFileOpen, FILE_NON_DIRECTORY_FILE, &none));
  // Create-only on an existing name ends in ERROR_ALREADY_EXISTS, where CreateFileW with
  // CREATE_NEW would report ERROR_FILE_EXISTS.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS),
            OpenUnlocked(folder.get(), L"planted.txt", FILE_APPEND_DATA, FILE_SHARE_READ, kNtFileCreate,
                         FILE_NON_DIRECTORY_FILE, &none));
  EXPECT_FALSE(none);
}

// Windows answers an open that had to break an oplock, with
// FILE_COMPLETE_IF_OPLOCKED, by STATUS_OPLOCK_BREAK_IN_PROGRESS and a
// handle: a success by NT_SUCCESS, refused here, its handle closed.
TEST_F(UnlockedOpen, AnOpenThatMeetsAnOplockIsRefusedAndItsHandleClosed) {
  OplockedNames oplocked(L"planted.txt");
  UniqueFile byPath;
  EXPECT_EQ(kErrorOplockBreakInProgress, OpenUnlocked(nullptr, file_.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                      kNtFileOpen, 0, &byPath));
  EXPECT_FALSE(byPath);
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  UniqueFile folder(CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(folder);
  UniqueFile inFolder;
  EXPECT_EQ(kErrorOplockBreakInProgress, OpenUnlocked(folder.get(), L"planted.txt", FILE_APPEND_DATA, FILE_SHARE_READ,
                                                      kNtFileOpen, FILE_NON_DIRECTORY_FILE, &inFolder));
  EXPECT_FALSE(inFolder);
  EXPECT_EQ(2, OplockedNames::Refused());
  EXPECT_EQ(0, OplockedNames::Waiting());
  // Both opens shared nothing: a handle still open would refuse this one.
  UniqueFile alone(CreateFileW(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // This open asks for share mode 0, so an append handle left over from the second open would make
  // it fail with a sharing violation.
  EXPECT_TRUE(alone) << GetLastError();
}

// A program's own file is read, and refused at once under an oplock. (Wine
// shows no link to a file as a reparse point: that the open follows one,
// as CreateFileW does, cannot be shown here.)
TEST_F(UnlockedOpen, AFileToReadIsNeverWaitedFor) {
  UniqueFile direct;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), OpenUnlockedFileToRead(file_.c_str(), FILE_SHARE_READ, &direct));
  EXPECT_EQ("planted", ReadAll(direct.get()));
  direct.reset();

  OplockedNames oplocked(L"planted.txt");
  UniqueFile held;
  EXPECT_EQ(kErrorOplockBreakInProgress, OpenUnlockedFileToRead(file_.c_str(), FILE_SHARE_READ, &held));
  EXPECT_FALSE(held);
  EXPECT_EQ(1, OplockedNames::Refused());
  EXPECT_EQ(0, OplockedNames::Waiting());
}

}  // namespace
