// Finding the processes that run from a folder and closing them as a person
// would, with real processes: copies of the stand-in browser (a 64-bit
// program; the 32-bit run of these tests shows that the 32-bit uninstaller
// sees 64-bit processes' full paths).
#include "common/folder_processes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/polite_close.h"
#include "tests/support/wine_paths.h"

namespace fs = std::filesystem;

namespace {

class FolderProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path bin = qvtest::FolderFromEnvironment("QV_BIN_DIR");
    ASSERT_FALSE(bin.empty()) << "QV_BIN_DIR is not set";
    root_ = fs::path(L"C:\\") / (L"qv-procs-" + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    folder_ = root_ / L"Quillvane";
    fs::create_directories(folder_ / L"sub");
    fs::create_directories(root_ / L"Quillvane2");
    fs::copy_file(bin / L"standin" / L"chrome.exe", folder_ / L"chrome.exe");
    fs::copy_file(bin / L"standin" / L"chrome.exe", folder_ / L"sub" / L"helper.exe");
    fs::copy_file(bin / L"standin" / L"chrome.exe", root_ / L"Quillvane2" / L"chrome.exe");
    log_ = root_ / L"standin.log";
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", log_.wstring().c_str()));
  }
  void TearDown() override {
    for (HANDLE process : started_) {
      TerminateProcess(process, 1);  // the test's own cleanup, never setup's way
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
    SetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", nullptr);
    // The helpers end with their parents.
    FolderProcesses left;
    for (int i = 0; i < 100; ++i) {
      if (FindFolderProcesses(root_.wstring().c_str(), false, &left) == ERROR_SUCCESS && left.count == 0) break;
      Sleep(100);
    }
    EXPECT_EQ(0u, left.count) << "a helper outlived its parent";
    for (int i = 0; i < 100; ++i) {
      std::error_code error;
      fs::remove_all(root_, error);
      if (!error) break;
      Sleep(100);
    }
  }

  void Start(const fs::path& exe, const std::wstring& args) {
    std::wstring commandLine = L"\"" + exe.wstring() + L"\" " + args;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(exe.wstring().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info))
        << GetLastError();
    CloseHandle(info.hThread);
    started_.push_back(info.hProcess);
    // Until its window is up: Wine sets up a process's display under a lock
    // of its own, and a process ended by force (TearDown) while it holds
    // that lock leaves every later window of the session waiting.
    WaitForInputIdle(info.hProcess, 10000);
  }

  // Waits (at most 20 s) until `count` processes run from the folder.
  FolderProcesses WaitForCount(size_t count) {
    FolderProcesses found;
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FindFolderProcesses(folder_.wstring().c_str(), false, &found));
      if (found.count == count) break;
      Sleep(100);
    }
    return found;
  }

  std::string Log() {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_, folder_, log_;
  std::vector<HANDLE> started_;
};

TEST_F(FolderProcessesTest, FindsEveryProcessInsideAndNoneBeside) {
  Start(folder_ / L"chrome.exe", L"--standin-window");
  Start(folder_ / L"sub" / L"helper.exe", L"--standin-window");
  Start(root_ / L"Quillvane2" / L"chrome.exe", L"--standin-window");
  // Two windows and their two helpers inside; the third program and its
  // helper run beside the folder, under a name that begins alike.
  FolderProcesses found = WaitForCount(4);
  EXPECT_EQ(4u, found.count);
  EXPECT_EQ(4u, found.stored);
  EXPECT_EQ(0u, found.unread);
  // The same folder named in other letters and with a trailing backslash.
  std::wstring other = folder_.wstring();
  for (wchar_t& c : other) c = static_cast<wchar_t>(towupper(c));
  FolderProcesses again;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FindFolderProcesses((other + L"\\").c_str(), false, &again));
  EXPECT_EQ(4u, again.count);
  // A folder where nothing runs.
  FolderProcesses none;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            FindFolderProcesses((root_ / L"Nothing").wstring().c_str(), false, &none));
  EXPECT_EQ(0u, none.count);
}

TEST_F(FolderProcessesTest, ClosesThemPolitelyWindowsAndHelpersAlike) {
  Start(folder_ / L"chrome.exe", L"--standin-window");
  ASSERT_EQ(2u, WaitForCount(2).count);
  FolderProcesses remaining;
  DWORD start = GetTickCount();
  EXPECT_TRUE(ClosePolitely(folder_.wstring().c_str(), &remaining));
  EXPECT_LT(GetTickCount() - start, kPoliteCloseWaitMs);
  EXPECT_EQ(0u, remaining.count);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(started_[0], 0));
  DWORD exitCode = 1;
  ASSERT_TRUE(GetExitCodeProcess(started_[0], &exitCode));
  EXPECT_EQ(0u, exitCode) << "ended by itself, not by force";
  EXPECT_NE(std::string::npos, Log().find("WM_CLOSE accepted by process"));
}

TEST_F(FolderProcessesTest, AProgramThatIgnoresTheRequestStaysAndIsReported) {
  Start(folder_ / L"chrome.exe", L"--standin-window --standin-ignore-close");
  ASSERT_EQ(2u, WaitForCount(2).count);
  FolderProcesses running;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), FindFolderProcesses(folder_.wstring().c_str(), false, &running));
  EXPECT_EQ(1u, AskProcessesToClose(running));  // one window; the helper has none
  FolderProcesses remaining;
  EXPECT_FALSE(WaitForFolderProcessesToEnd(folder_.wstring().c_str(), 1500, &remaining));
  EXPECT_EQ(2u, remaining.count);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(started_[0], 0));
  EXPECT_NE(std::string::npos, Log().find("WM_CLOSE ignored by process"));
}

// The uninstaller's first run waits in the installed folder's uninstall.exe
// for its copy: that one process is passed over, by its ID, and left running
// while everything else is closed; another process of the same program
// counts like any other.
TEST_F(FolderProcessesTest, PassesOverTheOneProcessItIsToldTo) {
  fs::copy_file(folder_ / L"chrome.exe", folder_ / L"uninstall.exe");
  // The first run: uninstall.exe without a window or a helper, waiting (as
  // a stand-in's helper waits for its parent) for an event nobody sets.
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE never = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, never);
  std::wstring commandLine = L"\"" + (folder_ / L"uninstall.exe").wstring() + L"\" --standin-child=" +
                             std::to_wstring(reinterpret_cast<ULONG_PTR>(never));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION firstRun = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &firstRun));
  CloseHandle(never);
  CloseHandle(firstRun.hThread);
  started_.push_back(firstRun.hProcess);
  Start(folder_ / L"chrome.exe", L"--standin-window");
  Start(folder_ / L"uninstall.exe", L"--standin-window");  // another process of the same program
  Start(folder_ / L"sub" / L"helper.exe", L"--standin-window");
  ASSERT_EQ(7u, WaitForCount(7).count);  // each with a window has a helper of the same program
  struct Case {
    const char* what;
    DWORD except;
    size_t expected;
  } cases[] = {
      {"none", 0, 7},
      {"the first run", firstRun.dwProcessId, 6},
      {"chrome.exe", GetProcessId(started_[1]), 6},
      {"a process outside the folder", GetCurrentProcessId() + 4, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderProcesses found;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              FindFolderProcesses(folder_.wstring().c_str(), false, &found, c.except));
    EXPECT_EQ(c.expected, found.count);
  }
  FolderProcesses remaining;
  EXPECT_TRUE(ClosePolitely(folder_.wstring().c_str(), &remaining, firstRun.dwProcessId));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(started_[0], 0)) << "the first run runs on";
  for (size_t i = 1; i < started_.size(); ++i) {
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(started_[i], 0)) << i;
  }
}

}  // namespace
