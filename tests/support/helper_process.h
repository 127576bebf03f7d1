#pragma once

// A test's second actor as a process of its own: the test program started
// again with "--qv-helper=NAME" and the helper's arguments. Where a test
// needs something to happen beside the code under test (a lock held, a
// folder swapped), a process does it: 32-bit Wine under qemu-user shares
// one TLS segment between all threads of a process, so a second thread
// there corrupts the first.
#include <windows.h>

#include <string>
#include <vector>

namespace qvtest {

using HelperMain = int (*)(const std::vector<std::wstring>& args);

// Registers `main` as the helper `name`; declare one as a static object at
// namespace scope.
struct HelperProcess {
  HelperProcess(const wchar_t* name, HelperMain main);
};

// When this process was started as a helper, runs it and returns true with
// its exit code; else false. Call first thing in main().
bool RunHelperIfAsked(int* exitCode);

// Starts this program as the helper `name` with `args` (each quoted);
// the process handle, or null. `thread`, when not null, receives its main
// thread's handle (the caller closes it).
HANDLE StartHelper(const wchar_t* name, const std::vector<std::wstring>& args, HANDLE* thread = nullptr);

// `argument` as one argument by the Windows rules: quoted, with the
// backslashes before a quote doubled.
std::wstring QuoteArgument(const std::wstring& argument);

// A name for a named kernel object of this test process only.
std::wstring HelperObjectName(const wchar_t* what);

}  // namespace qvtest
