/*
 * Runs a test's helper as a second process of the same program. Static objects register functions
 * by name before main; StartHelper puts the name and arguments on a command line, which
 * RunHelperIfAsked splits in the new process to find the function.
 */
#include "tests/support/helper_process.h"

#include <shellapi.h>

#include <map>

namespace qvtest {
namespace {

constexpr wchar_t kHelperSwitch[] = L"--qv-helper=";

// Built on first use, so static objects in other source files can register in whatever order they
// are constructed.
std::map<std::wstring, HelperMain>& Helpers() {
  static std::map<std::wstring, HelperMain> helpers;
  return helpers;
}

}  // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: one becomes three, read back as a backslash and a
    // literal quote.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

HelperProcess::HelperProcess(const wchar_t* name, HelperMain main) { Helpers()[name] = main; }

bool RunHelperIfAsked(int* exitCode) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return false;
  const size_t switchLength = wcslen(kHelperSwitch);
  bool asked = argc >= 2 && wcsncmp(argv[1], kHelperSwitch, switchLength) == 0;
  if (asked) {
    // An unregistered name yields exit code 99.
    auto found = Helpers().find(argv[1] + switchLength);
    std::vector<std::wstring> args(argv + 2, argv + argc);
    *exitCode = found == Helpers().end() ? 99 : found->second(args);
  }
  LocalFree(argv);
  return asked;
}

HANDLE StartHelper(const wchar_t* name, const std::vector<std::wstring>& args, HANDLE* thread) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring commandLine = QuoteArgument(self) + L" " + kHelperSwitch + name;
  for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, hence the mutable buffer.
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  if (thread != nullptr) {
    *thread = process.hThread;
  } else {
    CloseHandle(process.hThread);
  }
  return process.hProcess;
}

std::wstring HelperObjectName(const wchar_t* what) {
  // A helper calling this gets its own process id, so pass it the finished name.
  return L"Local\\QuillvaneTest" + std::to_wstring(GetCurrentProcessId()) + L"-" + what;
}

}  // namespace qvtest
