// qvdrive.exe: runs a program under the end-to-end test driver, for scripts.
//
//   qvdrive.exe [--cwd DIR] [--answers ok,yes,no,cancel] [--timeout SECONDS]
//               [--no-follow] [--exit-last] -- PROGRAM [ARGS...]
//
// Prints the driver's report (UTF-8) and exits with the started program's
// exit code (--exit-last: with that of the last process of the tree to end).
// Own exit codes: 124 the run timed out, 125 bad command line, 126 the
// program could not be started.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// Asks for the byte count first, then converts into a buffer of that size. Both calls pass the
// explicit text length, so no terminating zero is counted or written.
void WriteUtf8(HANDLE out, const std::wstring& text) {
  if (text.empty()) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                              0, nullptr, nullptr);
  if (n <= 0) return;
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], n,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int Usage(const std::wstring& why) {
  WriteUtf8(GetStdHandle(STD_ERROR_HANDLE),
            L"qvdrive: " + why +
                L"\nusage: qvdrive.exe [--cwd DIR] [--answers ok,yes,no,cancel] "
                L"[--timeout SECONDS] [--no-follow] [--exit-last] -- PROGRAM [ARGS...]\n");
  return 125;
}

// Quotes one argument so that CommandLineToArgvW / the C runtime give it back.
std::wstring QuoteArg(const std::wstring& a) {
  // An empty argument must be quoted too, or it would vanish from the command line and shift the
  // arguments after it.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  for (size_t i = 0;; ++i) {
    // A run of backslashes is counted before it is written, because its meaning depends on what
    // follows: backslashes are literal unless a quote comes next.
    size_t slashes = 0;
    while (i < a.size() && a[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == a.size()) {
      r.append(slashes * 2, L'\\');
      break;
    }
    // Doubles the run and adds one backslash to escape the quote itself: one backslash before a
    // quote becomes three, and a bare quote gets one.
    if (a[i] == L'"') {
      r.append(slashes * 2 + 1, L'\\');
    } else {
      r.append(slashes, L'\\');
    }
    r.push_back(a[i]);
  }
  r.push_back(L'"');
  return r;
}

bool ParseAnswers(const std::wstring& list, std::vector<qvtest::Answer>* out) {
  size_t pos = 0;
  // The last word sets pos to size + 1, which ends the loop. Empty words are skipped, so "ok,,no"
  // gives two answers and an empty list gives none.
  while (pos <= list.size()) {
    size_t comma = list.find(L',', pos);
    if (comma == std::wstring::npos) comma = list.size();
    std::wstring word = list.substr(pos, comma - pos);
    for (wchar_t& ch : word) ch = static_cast<wchar_t>(towlower(ch));
    if (word == L"ok") {
      out->push_back(qvtest::Answer::Ok);
    } else if (word == L"cancel") {
      out->push_back(qvtest::Answer::Cancel);
    } else if (word == L"yes") {
      out->push_back(qvtest::Answer::Yes);
    } else if (word == L"no") {
      out->push_back(qvtest::Answer::No);
    } else if (!word.empty()) {
      return false;
    }
    pos = comma + 1;
  }
  return true;
}

typedef WCHAR*(CDECL* WineGetDosFileNameFn)(LPCSTR);

// A full Windows path for PROGRAM. Under Wine a Unix path is also accepted.
std::wstring FullPath(const std::wstring& path) {
  if (!path.empty() && path[0] == L'/') {
    auto toDos = reinterpret_cast<WineGetDosFileNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    // The export exists only under Wine. Elsewhere the pointer is null and the path goes on to
    // GetFullPathNameW below.
    if (toDos) {
      // With -1 as the length, n includes the terminating zero.
      int n = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string unixPath(static_cast<size_t>(n > 0 ? n : 1), '\0');
      WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, &unixPath[0], n, nullptr, nullptr);
      if (WCHAR* dos = toDos(unixPath.c_str())) {
        std::wstring result(dos);
        // The returned string lives on the process heap, so it is copied before it is freed here.
        HeapFree(GetProcessHeap(), 0, dos);
        return result;
      }
    }
  }
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buf, nullptr);
  // For a buffer that is too small the call returns the size needed, not the length written, so
  // such a result falls back to the path as given.
  return n > 0 && n < MAX_PATH * 2 ? std::wstring(buf, n) : path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  qvtest::RunOptions opts;
  bool exitLast = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    // Everything after this mark belongs to the program, even words that look like options here.
    // Without the mark, a program name ends up as an unknown option.
    if (a == L"--") {
      ++i;
      break;
    }
    if (a == L"--no-follow") {
      opts.followChildren = false;
    } else if (a == L"--exit-last") {
      exitLast = true;
    } else if (a == L"--cwd" || a == L"--answers" || a == L"--timeout") {
      if (i + 1 >= argc) return Usage(a + L" needs a value");
      std::wstring v = argv[++i];
      if (a == L"--cwd") {
        opts.cwd = v;
      } else if (a == L"--answers") {
        if (!ParseAnswers(v, &opts.answers)) return Usage(L"bad answer list: " + v);
      } else {
        wchar_t* end = nullptr;
        double seconds = wcstod(v.c_str(), &end);
        // Text left after the number is refused. Writing !(seconds > 0) rejects NaN as well as
        // zero and negatives, and the limit of 86400 keeps the milliseconds at 86,400,000 or less,
        // which fits a DWORD.
        if (!end || *end || !(seconds > 0) || seconds > 86400) {
          return Usage(L"bad timeout: " + v);
        }
        opts.timeoutMs = static_cast<DWORD>(seconds * 1000);
      }
    } else {
      return Usage(L"unknown option: " + a);
    }
  }
  if (i >= argc) return Usage(L"no program given");
  opts.exe = FullPath(argv[i]);
  // The arguments arrive already split, so each is quoted again to survive being joined into the
  // single string that RunOptions takes.
  for (++i; i < argc; ++i) {
    if (!opts.args.empty()) opts.args += L" ";
    opts.args += QuoteArg(argv[i]);
  }

  qvtest::RunResult r = qvtest::RunProgram(opts);
  WriteUtf8(GetStdHandle(STD_OUTPUT_HANDLE), qvtest::ToText(r));
  // Tested first, since a program that never started has no exit code to pass on.
  if (!r.started) return 126;
  if (r.timedOut) return 124;
  return static_cast<int>(exitLast ? r.LastExitCode() : r.exitCode);
}
