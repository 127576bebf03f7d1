// A silent first run watches its copy's calls from its own process.
#include "uninstaller/copy_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unlocked_open.h"
#include "tests/support/helper_process.h"

namespace {

constexpr DWORD kTestLimitMs = 300;

// The copy: joins the first run's watch (arguments: its process ID and the
// section's handle value), then makes one watched call that waits for the
// event named third, at most the milliseconds given fourth, fails with the
// error given fifth and exits with the call's result. Wine cancels no
// other process's I/O (Windows does, given THREAD_TERMINATE): the test's
// stand-in for the cancellation sets the event instead.
int WatchedCopy(const std::vector<std::wstring>& args) {
  if (args.size() != 5) return 90;
  if (JoinFirstRunWatch(std::stoul(args[0]), std::stoul(args[1])) != ERROR_SUCCESS) return 91;
  UniqueHandle cancelled(OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str()));
  if (!cancelled) return 92;
  WatchedCall call;
  (void)WaitForSingleObject(cancelled.get(), std::stoul(args[3]));
  return static_cast<int>(call.Result(std::stoul(args[4])));
}
const qvtest::HelperProcess kWatchedCopy(L"watched-copy", WatchedCopy);

HANDLE g_cancelEvent = nullptr;
int g_cancels = 0;
DWORD g_cancelledThread = 0;

BOOL WINAPI StandInCancel(HANDLE thread) {
  ++g_cancels;
  g_cancelledThread = GetThreadId(thread);
  return SetEvent(g_cancelEvent);
}

// A call of the copy held up past the limit is cut off through the copy's
// main thread, once, and the copy learns so: its cancelled call counts as
// one that met an oplock, any other failure stays its own. One that ends
// by itself within the limit is left alone and keeps its result, even
// that of an aborted call.
TEST(CopyWatch, TheFirstRunCutsOffACallOfTheCopyHeldUpPastTheLimit) {
  struct Case {
    const char* what;
    DWORD holdMs;
    DWORD callError;
    DWORD exitCode;
    int cutOffs;
  } cases[] = {
      {"held up, cancelled", 20000, ERROR_OPERATION_ABORTED, kErrorOplockBreakInProgress, 1},
      {"held up, failing otherwise", 20000, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 1},
      {"ends by itself", 50, ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED, 0},
  };
  SetCallLimitForTesting(kTestLimitMs);
  SetCancelForTesting(&StandInCancel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring eventName = qvtest::HelperObjectName(L"cancelled");
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(event);
    g_cancelEvent = event.get();
    g_cancels = 0;
    g_cancelledThread = 0;
    CopyWatch watch;
    ASSERT_TRUE(watch.Start());
    HANDLE threadHandle = nullptr;
    UniqueHandle copy(qvtest::StartHelper(L"watched-copy",
                                          {std::to_wstring(GetCurrentProcessId()),
                                           std::to_wstring(watch.HandleValue()), eventName,
                                           std::to_wstring(c.holdMs), std::to_wstring(c.callError)},
                                          &threadHandle));
    ASSERT_TRUE(copy);
    UniqueHandle thread(threadHandle);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), watch.WaitForCopy(copy.get(), thread.get(), 20000));
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeProcess(copy.get(), &exitCode));
    EXPECT_EQ(c.exitCode, exitCode);
    EXPECT_EQ(c.cutOffs, watch.CutOffCount());
    if (c.cutOffs > 0) {
      EXPECT_GE(g_cancels, 1);
      EXPECT_EQ(GetThreadId(thread.get()), g_cancelledThread);
    } else {
      EXPECT_EQ(0, g_cancels);
    }
  }
  SetCancelForTesting(nullptr);
  SetCallLimitForTesting(0);
}

// A copy that cannot reach the first run's section is not watched, and
// says so.
TEST(CopyWatch, ACopyThatCannotJoinIsRefused) {
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), JoinFirstRunWatch(GetCurrentProcessId(), 0));
  // A handle of this process that is no section.
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS),
            JoinFirstRunWatch(GetCurrentProcessId(),
                              static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(event.get()))));
}

}  // namespace
