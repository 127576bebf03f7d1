// The process started with "--set_aside=" deletes the folder it was named
// and nothing else beside it: the installation's parent may hold other
// marked folders of that name, of this account, whose processes ended.
#include "uninstaller/relocation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Marks `folder` as used by a process that ended: this process's number
// with another start time.
void MarkEnded(const PathBuffer& folder) {
  char line[64];
  std::snprintf(line, sizeof(line), "process %08lx %016llx\r\n", static_cast<unsigned long>(GetCurrentProcessId()),
                1ull);
  std::ofstream(fs::path(folder.Get()) / kCopyFolder.markerName, std::ios::binary)
      << kCopyFolder.title << "\r\n" << line;
}

TEST(SetAsideFolder, OnlyTheNamedFolderIsDeleted) {
  const fs::path parent = fs::temp_directory_path() / ("qv-set-aside-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(parent);
  fs::create_directories(parent);
  PathBuffer named;
  PathBuffer other;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateMarkedFolder(kCopyFolder, parent.c_str(), &named));
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateMarkedFolder(kCopyFolder, parent.c_str(), &other));
  MarkEnded(named);
  MarkEnded(other);
  std::ofstream(fs::path(other.Get()) / L"kept.txt") << "another folder's file";

  EXPECT_EQ(0, RemoveSetAsideFolder(named.Get()));
  EXPECT_FALSE(fs::exists(named.Get()));
  EXPECT_TRUE(fs::exists(fs::path(other.Get()) / L"kept.txt"));

  // A folder of that name without a valid marker is kept, at once.
  std::ofstream(fs::path(other.Get()) / kCopyFolder.markerName, std::ios::binary) << "not a marker";
  EXPECT_EQ(1, RemoveSetAsideFolder(other.Get()));
  EXPECT_TRUE(fs::exists(fs::path(other.Get()) / L"kept.txt"));
  fs::remove_all(parent);
}

}  // namespace
