#include "tests/e2e/standin_browser.h"

#include <gtest/gtest.h>

#include "tests/e2e/window_probe.h"

namespace qvtest {

StandinBrowser::StandinBrowser(fs::path record) : record_(std::move(record)) {
  EXPECT_TRUE(SetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", record_.wstring().c_str()));
}

StandinBrowser::~StandinBrowser() {
  for (HANDLE process : processes_) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
  SetEnvironmentVariableW(L"QUILLVANE_STANDIN_LOG", nullptr);
}

void StandinBrowser::Start(const fs::path& exe, bool ignoreClose) {
  // Counted before the launch, since the record keeps earlier starts: with one helper line there
  // already, Start waits for two.
  size_t helpers = LinesWith("--standin-child=");
  std::wstring commandLine = L"\"" + exe.wstring() + L"\" --standin-window";
  if (ignoreClose) commandLine += L" --standin-ignore-close";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(exe.wstring().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(info.hThread);
  // Stored before the waits below, so a process whose window never appears is still ended by the
  // destructor.
  processes_.push_back(info.hProcess);
  ASSERT_NE(nullptr, WaitForTopWindow(info.dwProcessId, L"Quillvane", 20000));
  ASSERT_TRUE(WaitUntil([&] { return LinesWith("--standin-child=") == helpers + 1; }, 20000));
}

bool StandinBrowser::Runs() const {
  return !processes_.empty() && WaitForSingleObject(processes_.back(), 0) == WAIT_TIMEOUT;
}

bool StandinBrowser::EndedByItself(DWORD timeoutMs) const {
  // A process that still runs at the timeout gives false, as does one that ended with another code
  // than 0.
  if (processes_.empty() || WaitForSingleObject(processes_.back(), timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD exitCode = 1;
  return GetExitCodeProcess(processes_.back(), &exitCode) && exitCode == 0;
}

size_t StandinBrowser::LinesWith(const std::string& text) const {
  std::string record = Record();
  size_t count = 0;
  for (size_t at = record.find(text); at != std::string::npos; at = record.find(text, at + 1)) ++count;
  return count;
}

std::string StandinBrowser::Record() const { return ReadFile(record_); }  // empty before the first start

}  // namespace qvtest
