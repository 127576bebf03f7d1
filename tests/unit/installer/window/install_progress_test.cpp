/*
 * Checks how an install's progress becomes a bar position, first as plain arithmetic and then
 * against files on disk. NextBarPosition weighs a reported position against the one shown, and
 * CopyProgressPosition maps bytes onto the copy's share of the bar. The fixture's tests start a
 * copy with BeginCopyProgress, put files of known size in a scratch folder and measure until
 * EndCopyProgress. These calls pass no handle, so the running copy is state they share, and
 * measuring without one gives -1.
 */
#include "installer/placing/copy_progress.h"
#include "installer/window/install_progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(InstallProgress, BarNeverGoesBackButToZero) {
  // A report of 0 or less restarts the bar, so 49 with -3 gives 0. Otherwise the larger value
  // wins, capped at 100: 30 with 10 stays 30, 70 with 130 gives 100.
  struct Case {
    int shown, reported, expected;
  } cases[] = {
      {0, 10, 10},  {10, 50, 50},   {30, 10, 30},  {50, 49, 50}, {85, 100, 100},
      {100, 70, 100}, {45, 0, 0},   {0, 0, 0},     {49, -3, 0},  {70, 130, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, NextBarPosition(c.shown, c.reported)) << c.shown << " " << c.reported;
  }
}

TEST(InstallProgress, CopyFillsTenToFortyNineByBytes) {
  const ULONGLONG mb = 1 << 20;
  // The copy has 40 steps starting at 10: 30 of 300 MB gives 10 + 40 * 30 / 300 = 14. A full copy
  // would reach 50 but is held at 49, and a total of 0 gives 10.
  struct Case {
    ULONGLONG done, total;
    int expected;
  } cases[] = {
      {0, 300 * mb, 10},       {30 * mb, 300 * mb, 14}, {150 * mb, 300 * mb, 30},
      {299 * mb, 300 * mb, 49}, {300 * mb, 300 * mb, 49}, {400 * mb, 300 * mb, 49},
      {0, 0, 10},              {5, 0, 10},
      // Sizes beyond 32 bits neither overflow nor wrap.
      {3000 * mb * 1024, 6000 * mb * 1024, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CopyProgressPosition(c.done, c.total)) << c.done << " of " << c.total;
  }
}

class CopyProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-copy-progress-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
  }
  void TearDown() override {
    EndCopyProgress();
    fs::remove_all(root_);
  }
  void Write(const fs::path& file, size_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
  }
  fs::path root_;
};

TEST_F(CopyProgress, MeasuresWhatHasArrivedWhileTheCopyRuns) {
  EXPECT_EQ(-1, MeasureCopyProgressNow()) << "no copy runs";
  BeginCopyProgress(root_.wstring().c_str(), 4000);
  EXPECT_EQ(10, MeasureCopyProgressNow()) << "the folder does not exist yet";
  Write(root_ / "a.bin", 1000);
  EXPECT_EQ(20, MeasureCopyProgressNow());
  Write(root_ / "sub" / "deeper" / "b.bin", 2000);
  EXPECT_EQ(40, MeasureCopyProgressNow());
  Write(root_ / "c.bin", 1000);
  EXPECT_EQ(49, MeasureCopyProgressNow()) << "50 is the install's, once the copy is checked";
  EndCopyProgress();
  EXPECT_EQ(-1, MeasureCopyProgressNow());
}

// The window's call never walks on its own thread: it answers at once with
// what a background walk last found.
TEST_F(CopyProgress, TheWindowsCallAnswersAtOnceFromABackgroundWalk) {
  EXPECT_EQ(-1, MeasureCopyProgress()) << "no copy runs";
  Write(root_ / "a.bin", 1000);
  BeginCopyProgress(root_.wstring().c_str(), 4000);
  int position = -1;
  DWORD start = GetTickCount();
  // The first answers may come before a walk has finished, so poll for up to five seconds. The
  // unsigned subtraction stays right when the tick count wraps.
  while (position != 20 && GetTickCount() - start < 5000) {
    DWORD before = GetTickCount();
    position = MeasureCopyProgress();
    EXPECT_LT(GetTickCount() - before, 100u);
    Sleep(20);
  }
  EXPECT_EQ(20, position);
  Write(root_ / "b.bin", 2000);
  start = GetTickCount();
  while (position != 40 && GetTickCount() - start < 5000) {
    position = MeasureCopyProgress();
    Sleep(20);
  }
  EXPECT_EQ(40, position);
  EndCopyProgress();
  EXPECT_EQ(-1, MeasureCopyProgress());
}

// A copy that counts its own bytes (the setup file's decoding) is shown by
// its count, not by what a walk of the folder finds there.
TEST_F(CopyProgress, ACopyThatCountsItsBytesIsShownByItsCount) {
  Write(root_ / "a.bin", 3000);
  BeginCopyProgress(root_.wstring().c_str(), 4000);
  ReportCopiedBytes(1000);
  // The 3000 bytes on disk would give 40, so 20 shows that the count was used.
  EXPECT_EQ(20, MeasureCopyProgress());
  // The count is a running total: 2000 of 4000 gives 30, where adding it to the earlier 1000 would
  // give 40.
  ReportCopiedBytes(2000);
  EXPECT_EQ(30, MeasureCopyProgress());
  EndCopyProgress();
  EXPECT_EQ(-1, MeasureCopyProgress());
  // The next copy is walked again until it reports.
  BeginCopyProgress(root_.wstring().c_str(), 4000);
  EXPECT_EQ(40, MeasureCopyProgressNow());
  EndCopyProgress();
}

}  // namespace
