#include "common/private_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/unit/common/oplocked_names.h"

namespace fs = std::filesystem;

namespace {

constexpr PrivateFolderKind kKind = {L"Test-private-", L"test.marker", "Test private folder"};

std::string Line(DWORD id, ULONGLONG created) {
  char text[64];
  std::snprintf(text, sizeof(text), "process %08lx %016llx\r\n", static_cast<unsigned long>(id), created);
  return text;
}

// A marker names one or two processes, each on its own line after the
// title; anything else is no marker.
TEST(PrivateFolder, AMarkerNamesOneOrTwoProcesses) {
  const std::string title = "Test private folder\r\n";
  const std::string first = Line(0x1234abcd, 0x01db2f3a4b5c6d7eull);
  const std::string second = Line(0x42, 0x01db000000000001ull);
  struct Case {
    const char* what;
    std::string text;
    size_t count;  // 0: refused
  } cases[] = {
      {"one process", title + first, 1},
      {"two processes", title + first + second, 2},
      {"three processes", title + first + second + first, 0},
      {"no process", title, 0},
      {"another kind's title", "Quillvane setup unpacking folder\r\n" + first, 0},
      {"a line cut short", title + first + second.substr(0, second.size() - 1), 0},
      {"something after the lines", title + first + "x", 0},
      {"capital hexadecimal digits", title + "process 1234ABCD 01db2f3a4b5c6d7e\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkerProcess processes[kMaxMarkerProcesses] = {};
    size_t count = 99;
    EXPECT_EQ(c.count != 0, ParseFolderMarker(kKind, c.text.data(), c.text.size(), processes, &count));
    if (c.count == 0) continue;
    ASSERT_EQ(c.count, count);
    EXPECT_EQ(0x1234abcdu, processes[0].id);
    EXPECT_EQ(0x01db2f3a4b5c6d7eull, processes[0].created);
    // Composed again, the same text.
    MarkerText composed;
    ComposeFolderMarker(kKind, processes, count, &composed);
    EXPECT_EQ(c.text, std::string(composed.Get(), composed.Get() + composed.Length()));
  }
}

// The marker a run writes names itself; once it has started a process that
// works from the folder, that process too.
TEST(PrivateFolder, TheMarkerNamesTheMakerAndThenTheProcessItStarted) {
  const fs::path parent = fs::temp_directory_path() / ("qv-private-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(parent);
  fs::create_directories(parent);
  PathBuffer folder;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateMarkedFolder(kKind, parent.c_str(), &folder));
  EXPECT_TRUE(IsPrivateFolderName(kKind, fs::path(folder.Get()).filename().c_str())) << folder.Get();
  auto read = [&] {
    std::ifstream in(fs::path(folder.Get()) / L"test.marker", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  FILETIME created, exited, kernel, user;
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  const std::string self =
      Line(GetCurrentProcessId(), (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  EXPECT_EQ("Test private folder\r\n" + self, read());

  // Any process will do as the one started: a second handle to this one.
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            AddMarkerProcess(kKind, folder.Get(), GetCurrentProcess(), GetCurrentProcessId()));
  EXPECT_EQ("Test private folder\r\n" + self + self, read());
  // Its own makers still run: the folder is kept.
  EXPECT_EQ(0, RemoveMarkedLeftovers(kKind, parent.c_str()));
  EXPECT_TRUE(fs::exists(fs::path(folder.Get()) / L"test.marker"));
  fs::remove_all(parent);
}

// A leftover whose processes have ended goes, but not one under another
// account's oplock (a file planted in a folder's place after the listing):
// that one is passed over without waiting.
TEST(PrivateFolder, ALeftoverUnderAnOplockIsPassedOver) {
  const fs::path parent = fs::temp_directory_path() / ("qv-private-lock-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(parent);
  fs::create_directories(parent);
  PathBuffer folder;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateMarkedFolder(kKind, parent.c_str(), &folder));
  // This process's number with another start time: a process that ended.
  std::ofstream(fs::path(folder.Get()) / L"test.marker", std::ios::binary)
      << "Test private folder\r\n" << Line(GetCurrentProcessId(), 1);
  const std::wstring name = fs::path(folder.Get()).filename().wstring();
  {
    OplockedNames oplocked(name);
    EXPECT_EQ(0, RemoveMarkedLeftovers(kKind, parent.c_str()));
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_TRUE(fs::exists(fs::path(folder.Get()) / L"test.marker"));
  EXPECT_EQ(1, RemoveMarkedLeftovers(kKind, parent.c_str()));
  EXPECT_FALSE(fs::exists(folder.Get()));
  fs::remove_all(parent);
}

// Folders of the right name in a shared temporary folder may be anyone's,
// in any number: one run looks at a bounded number of them, the next run
// at the rest.
TEST(PrivateFolder, OneRunLooksAtABoundedNumberOfLeftovers) {
  const fs::path parent = fs::temp_directory_path() / ("qv-private-many-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(parent);
  fs::create_directories(parent);
  const int made = kMaxLeftoversExamined + 6;
  for (int i = 0; i < made; ++i) {
    PathBuffer folder;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateMarkedFolder(kKind, parent.c_str(), &folder));
    // This process's number with another start time: a process that ended.
    std::ofstream(fs::path(folder.Get()) / L"test.marker", std::ios::binary)
        << "Test private folder\r\n" << Line(GetCurrentProcessId(), 1);
  }
  EXPECT_EQ(kMaxLeftoversExamined, RemoveMarkedLeftovers(kKind, parent.c_str()));
  EXPECT_EQ(6, RemoveMarkedLeftovers(kKind, parent.c_str()));
  EXPECT_TRUE(fs::is_empty(parent));
  fs::remove_all(parent);
}

// Look-alikes this run may not delete (Wine gives every folder this
// account's owner: these are folders it cannot look at, under an oplock),
// more than the bound and listed before and after its own leftovers, keep
// none of its own from being cleaned: only its own count toward the bound.
TEST(PrivateFolder, LookAlikesKeepNoLeftoverOfThisRunsFromBeingCleaned) {
  const fs::path parent = fs::temp_directory_path() / ("qv-private-alike-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(parent);
  fs::create_directories(parent);
  const int planted = 3 * kMaxLeftoversExamined;
  auto hex = [](int value) {
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%012x", value);
    return std::wstring(digits);
  };
  // This run's leftovers sort after the look-alikes; three are made before
  // them, three after: whatever order the listing takes, some come after.
  auto makeOwn = [&](int i) {
    PathBuffer folder;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), CreateMarkedFolder(kKind, parent.c_str(), &folder));
    std::ofstream(fs::path(folder.Get()) / L"test.marker", std::ios::binary)
        << "Test private folder\r\n" << Line(GetCurrentProcessId(), 1);
    fs::rename(folder.Get(), parent / (L"Test-private-ffff" + hex(i)));
  };
  for (int i = 0; i < 3; ++i) makeOwn(i);
  for (int i = 0; i < planted; ++i) fs::create_directory(parent / (L"Test-private-" + hex(i) + L"abcd"));
  for (int i = 3; i < 6; ++i) makeOwn(i);
  {
    OplockedNames oplocked(L"abcd");
    EXPECT_EQ(6, RemoveMarkedLeftovers(kKind, parent.c_str()));
    EXPECT_EQ(planted, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  int left = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent)) left += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(planted, left) << "the look-alikes stay";
  fs::remove_all(parent);
}

}  // namespace
