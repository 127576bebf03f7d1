// Renames and deletions another account's oplock holds up, cut off after
// the limit by a watcher thread of the same process.
#include "common/call_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/folder_tree.h"
#include "common/unlocked_open.h"

namespace fs = std::filesystem;

namespace {

// The watcher is a second thread, which 32-bit Wine under qemu-user cannot
// run beside the first (tests/support/helper_process.h): the 32-bit
// uninstaller is watched from its first run instead (copy_watch_test.cpp).
#ifdef _WIN64

constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);
constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120L);
constexpr DWORD kTestLimitMs = 300;

// Stands in for ntdll's NtSetInformationFile. Held up, it waits as Windows
// waits for a break nobody acknowledges: in a synchronous read of a pipe
// nobody writes to, which only a cancellation ends. Otherwise it waits
// `holdMs` and makes the real call.
struct HeldUpSet {
  static inline HANDLE pipe = nullptr;
  static inline bool heldUp = true;
  static inline DWORD holdMs = 0;
  static inline int calls = 0;
  static inline int cancelled = 0;

  static NTSTATUS NTAPI Set(HANDLE handle, PIO_STATUS_BLOCK io, PVOID information, ULONG size,
                            FILE_INFORMATION_CLASS kind) {
    ++calls;
    if (!heldUp) {
      Sleep(holdMs);
      auto real = reinterpret_cast<NtSetInformationFileFn>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
      return real(handle, io, information, size, kind);
    }
    char byte = 0;
    DWORD read = 0;
    if (ReadFile(pipe, &byte, 1, &read, nullptr)) return kStatusUnsuccessful;  // the fixture's safety net
    if (GetLastError() != ERROR_OPERATION_ABORTED) return kStatusUnsuccessful;
    ++cancelled;
    return kStatusCancelled;
  }
};

class CallWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    root_ = fs::temp_directory_path() /
            ("qv-watch-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
    fs::remove_all(root_);
    fs::create_directories(root_);
    ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 0));
    HeldUpSet::pipe = read_;
    HeldUpSet::heldUp = true;
    HeldUpSet::calls = 0;
    HeldUpSet::cancelled = 0;
    // Should the cut-off never come, a byte ends the wait: the test fails
    // instead of hanging.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    safetyNet_ = CreateThread(nullptr, 0, SafetyNet, this, 0, nullptr);
    ASSERT_NE(nullptr, safetyNet_);
    SetCallLimitForTesting(kTestLimitMs);
    ASSERT_TRUE(CanCutOffCalls());
    ASSERT_TRUE(WatchCallsOfThisThread());
    SetNtSetInformationFileForTesting(&HeldUpSet::Set);
  }
  void TearDown() override {
    SetNtSetInformationFileForTesting(nullptr);
    SetCancelForTesting(nullptr);
    SetCallLimitForTesting(0);
    RecordCallsOfThisThread(nullptr);
    SetEvent(stop_);
    WaitForSingleObject(safetyNet_, INFINITE);
    CloseHandle(safetyNet_);
    CloseHandle(stop_);
    CloseHandle(read_);
    CloseHandle(write_);
    fs::remove_all(root_);
  }

  static DWORD WINAPI SafetyNet(void* context) {
    auto* self = static_cast<CallWatch*>(context);
    if (WaitForSingleObject(self->stop_, 20000) == WAIT_TIMEOUT) {
      DWORD written = 0;
      (void)WriteFile(self->write_, "x", 1, &written, nullptr);
    }
    return 0;
  }

  static void Write(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "data";
  }

  fs::path root_;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE safetyNet_ = nullptr;
};

// Each rename or deletion held up is cut off once it has lasted the limit,
// refused as in use, and leaves what it was to change as it was; a tree's
// deletion ends at the first one cut off instead of waiting for each entry.
TEST_F(CallWatch, AHeldUpRenameOrDeletionIsCutOffAfterTheLimit) {
  struct Row {
    const char* what;
    std::function<DWORD(const fs::path&)> act;
    std::vector<const wchar_t*> staying;
  } rows[] = {
      {"rename",
       [](const fs::path& root) { return RenameUnlocked((root / L"a.txt").c_str(), (root / L"b.txt").c_str()); },
       {L"a.txt"}},
      {"file deletion", [](const fs::path& root) { return DeleteFileUnlocked((root / L"a.txt").c_str()); },
       {L"a.txt"}},
      {"move out of a held folder",
       [](const fs::path& root) {
         UniqueFile held;
         DWORD opened = OpenHeldFolder((root / L"tree").c_str(), &held);
         if (opened != ERROR_SUCCESS) return opened;
         return MoveEntryOut(held.get(), L"1.txt", (root / L"moved.txt").c_str());
       },
       {L"tree\\1.txt"}},
      {"tree deletion", [](const fs::path& root) { return DeleteFolderTree((root / L"tree").c_str()); },
       {L"tree\\1.txt", L"tree\\2.txt", L"tree\\3.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Write(root_ / L"a.txt");
    for (const wchar_t* name : {L"1.txt", L"2.txt", L"3.txt"}) Write(root_ / L"tree" / name);
    HeldUpSet::calls = 0;
    HeldUpSet::cancelled = 0;
    DWORD start = GetTickCount();
    EXPECT_EQ(kErrorOplockBreakInProgress, row.act(root_));
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, kTestLimitMs);
    EXPECT_LT(elapsed, 10000u);
    EXPECT_EQ(1, HeldUpSet::calls);
    EXPECT_EQ(1, HeldUpSet::cancelled);
    for (const wchar_t* name : row.staying) EXPECT_TRUE(fs::exists(root_ / name)) << fs::path(name).string();
    EXPECT_FALSE(fs::exists(root_ / L"b.txt"));
    EXPECT_FALSE(fs::exists(root_ / L"moved.txt"));
  }
}

// Counts the watcher's cancellations; `fail`: each fails as one with
// nothing to cancel, else each is made for real.
struct CountedCancel {
  static inline int calls = 0;
  static inline bool fail = false;
  static BOOL WINAPI Cancel(HANDLE thread) {
    ++calls;
    if (fail) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    auto real = reinterpret_cast<CancelSynchronousIoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));
    return real(thread);
  }
};

// A call that ends within the limit is left alone and keeps its own
// result, a failure included; so is one that outlasts it where the watcher
// finds nothing to cancel, and no later failure counts as cut off.
TEST_F(CallWatch, ACallNotCutOffKeepsItsResult) {
  struct Row {
    const char* what;
    DWORD holdMs;
    bool cancelFails;
  } rows[] = {
      {"within the limit", kCallWatchPollMs * 3 / 2, false},
      {"past the limit, nothing to cancel", kTestLimitMs * 2, true},
  };
  HeldUpSet::heldUp = false;
  SetCancelForTesting(&CountedCancel::Cancel);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HeldUpSet::holdMs = row.holdMs;
    CountedCancel::calls = 0;
    CountedCancel::fail = row.cancelFails;
    LONG cutBefore = LastCutOffCall();
    fs::create_directories(root_);
    Write(root_ / L"a.txt");
    Write(root_ / L"c.txt");
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              RenameUnlocked((root_ / L"a.txt").c_str(), (root_ / L"b.txt").c_str()));
    EXPECT_TRUE(fs::exists(root_ / L"b.txt"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS),
              RenameUnlocked((root_ / L"b.txt").c_str(), (root_ / L"c.txt").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), DeleteFolderTree(root_.c_str()));
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_EQ(cutBefore, LastCutOffCall());
    if (row.cancelFails) {
      EXPECT_GE(CountedCancel::calls, 1) << "the call outlasted the limit";
    } else {
      EXPECT_EQ(0, CountedCancel::calls);
    }
  }
}

#endif  // _WIN64

}  // namespace
