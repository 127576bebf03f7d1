/*
 * Tests the size, in-use and write-access checks against real files, plus the cluster rounding on
 * bare numbers. The fixture builds the same small tree under the temp folder before each disk test
 * and removes it afterwards, so no test sees another's files. Expected totals and entry counts
 * follow from that tree: a changed size or an added file in SetUp changes them too. Handles a test
 * opens must be closed before teardown, since an open one can keep the tree from being removed.
 */
#include "installer/placing/clearing_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/unlocked_open.h"
#include "tests/unit/common/oplocked_names.h"

namespace {

namespace fs = std::filesystem;

TEST(ClearingChecks, RoundUpToCluster) {
  // A cluster size of 0 or 1 leaves the size as it is, so 5000 stays 5000. One byte past a
  // boundary costs a whole cluster: 4097 becomes 8192. The 1 << 40 case needs 64-bit arithmetic
  // throughout.
  struct Case {
    ULONGLONG bytes, cluster, expected;
  } cases[] = {
      {0, 4096, 0},       {1, 4096, 4096},    {4096, 4096, 4096}, {4097, 4096, 8192},
      {5000, 1, 5000},    {5000, 0, 5000},    {1ull << 40, 65536, 1ull << 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, RoundUpToCluster(c.bytes, c.cluster)) << c.bytes << "/" << c.cluster;
  }
}

class ClearingChecksOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's trees.
    root_ = fs::temp_directory_path() / ("qv-checks-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "installed" / "locales" / "deep");
    Write(root_ / "installed" / "chrome.exe", 5000);
    Write(root_ / "installed" / "locales" / "de.pak", 1);
    Write(root_ / "installed" / "locales" / "deep" / "x.pak", 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, size_t bytes) {
    // The temporary stream closes at the end of the statement, so no handle of the fixture's own
    // is left for the in-use checks to find.
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
  }
  // The caller closes the handle. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS in `flags`.
  static HANDLE Hold(const fs::path& path, DWORD share, DWORD flags = 0) {
    return CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
  }

  fs::path root_;
};

TEST_F(ClearingChecksOnDisk, MeasureTreeCountsWholeClusters) {
  ULONGLONG total = 0;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            MeasureTree((root_ / "installed").wstring().c_str(), 4096, &total));
  // 5000 bytes take two clusters, 1 byte takes one and the empty file none; the folders add
  // nothing.
  EXPECT_EQ(8192u + 4096u + 0u, total);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), MeasureTree((root_ / "installed").wstring().c_str(), 1, &total));
  EXPECT_EQ(5001u, total);
}

// A file held open the way a running browser holds it stops the clearing,
// at any depth and however it shares; nothing held: nothing found.
TEST_F(ClearingChecksOnDisk, FindsAnEntryThatWouldStopTheDeletion) {
  const std::wstring installed = (root_ / "installed").wstring();
  PathBuffer blocked;
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FindEntryInUse(installed.c_str(), &blocked));

  const fs::path nested = root_ / "installed" / "locales" / "deep" / "x.pak";
  // The last mode lets others read, write and delete, so a violation arises there only if the
  // check's own open refuses to share the reading the holder already has.
  for (DWORD share : {0ul, static_cast<unsigned long>(FILE_SHARE_READ),
                      static_cast<unsigned long>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
    SCOPED_TRACE(share);
    HANDLE held = Hold(nested, share);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), FindEntryInUse(installed.c_str(), &blocked));
    EXPECT_EQ(nested.wstring(), std::wstring(blocked.Get()));
    CloseHandle(held);
  }
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FindEntryInUse(installed.c_str(), &blocked));
  EXPECT_TRUE(fs::exists(nested)) << "the check deleted what it looked at";

  // A folder held without sharing its deletion (a current directory) counts.
  HANDLE folder = Hold(root_ / "installed" / "locales", FILE_SHARE_READ | FILE_SHARE_WRITE,
                       FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(INVALID_HANDLE_VALUE, folder);
  // Only failure is required here, not a particular error code.
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), FindEntryInUse(installed.c_str(), &blocked));
  CloseHandle(folder);
}

// Every user may read an all-users installation, and so hold an oplock on
// one of its files: the check does not wait for it, the file is in use.
TEST_F(ClearingChecksOnDisk, AFileUnderAnOplockIsInUseAtOnce) {
  const std::wstring installed = (root_ / "installed").wstring();
  PathBuffer blocked;
  {
    // The inner block ends the oplock before the last check, which must then find the same file
    // free.
    OplockedNames oplocked(L"x.pak");
    EXPECT_EQ(kErrorOplockBreakInProgress, FindEntryInUse(installed.c_str(), &blocked));
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_EQ((root_ / "installed" / "locales" / "deep" / "x.pak").wstring(), std::wstring(blocked.Get()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FindEntryInUse(installed.c_str(), &blocked));
}

TEST_F(ClearingChecksOnDisk, ProbeWritesInTheNearestFolderAndLeavesNothing) {
  auto before = std::distance(fs::directory_iterator(root_), fs::directory_iterator());
  PathBuffer probed;
  // Neither `new` nor the folder below it exists, so the probe has to climb two levels to `root_`.
  const std::wstring missing = (root_ / "new" / "Quillvane").wstring();
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ProbeWriteAccess(missing.c_str(), &probed));
  EXPECT_EQ(root_.wstring(), std::wstring(probed.Get()));
  // An equal count shows that neither a probe file nor the missing `new` folder stayed behind.
  EXPECT_EQ(before, std::distance(fs::directory_iterator(root_), fs::directory_iterator()));

  const std::wstring installed = (root_ / "installed").wstring();
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), ProbeWriteAccess(installed.c_str(), &probed));
  EXPECT_EQ(installed, std::wstring(probed.Get()));
  EXPECT_EQ(3, std::distance(fs::recursive_directory_iterator(root_ / "installed"),
                             fs::recursive_directory_iterator()) - 2);  // 3 files, 2 folders

  EXPECT_TRUE(IsWriteRefusal(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWriteRefusal(ERROR_WRITE_PROTECT));
  // A full disk also stops a write, but it is not a refusal of access.
  EXPECT_FALSE(IsWriteRefusal(ERROR_DISK_FULL));
  EXPECT_FALSE(IsWriteRefusal(ERROR_SUCCESS));
}

}  // namespace
