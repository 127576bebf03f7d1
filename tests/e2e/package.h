#pragma once

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/driver/driver.h"
#include "tests/support/helper_process.h"
#include "tests/support/registration_values.h"

namespace qvtest {

namespace fs = std::filesystem;

// What goes into a sample package.
struct PackageContents {
  bool productFolder = true;   // the folder "Quillvane" with the browser's files
  bool font = true;            // "NotoEmoji.ttf" beside it
  std::string marker = "1";    // content of Quillvane\version.txt, to tell packages apart
  size_t payloadBytes = 0;     // adds Quillvane\payload.bin of this many bytes
};

// The folder SHGetFolderPathW reports for a CSIDL value ("" if none).
std::wstring ShellFolder(int id);
// The temporary folder as GetTempPathW reports it, with its trailing backslash.
std::wstring TempFolder();
// A process's creation time (FILETIME as 64 bits), as markers record it.
ULONGLONG ProcessCreationTime(HANDLE process);
// A process started and killed at once: a run ended abruptly. Its id, and
// its creation time into `created`; 0 when it could not be started.
DWORD StartAndKill(ULONGLONG* created);

// The uninstaller's private folders in the temporary folder
// ("Quillvane-uninstall-" and 16 hexadecimal digits), sorted.
std::vector<fs::path> UninstallCopyFolders();
// The snapshot differences (Differences' `ignored` prefixes) that the
// uninstaller's private folders in the temporary folder make: the copy's
// folder appears, an earlier one goes.
std::vector<std::wstring> UninstallCopyDifferences();
// The drive ("X:") that scripts/test.sh names in the environment variable
// `name` (QV_SMALL_DRIVE, QV_READONLY_DRIVE); empty when it mapped none.
std::wstring DriveFromEnvironment(const char* name);
// The folder the setup offers by default: %ProgramW6432%\Quillvane ("" when
// that variable is not set).
std::wstring DefaultFolder();
// Whether `path` can be opened below `root`, in the 64-bit view of the
// registry (the installer's).
bool KeyExists(HKEY root, const wchar_t* path);

// The folder of the built programs (QV_BIN_DIR) in Windows form.
fs::path BinDir();
fs::path InstallerExe();

// Lays out a package at `root`: Quillvane\chrome.exe (the stand-in browser),
// Quillvane\uninstall.exe (the built uninstaller), a few data files in
// nested folders, and NotoEmoji.ttf beside the product folder.
void MakePackage(const fs::path& root, const PackageContents& contents = PackageContents());

// Every file below `folder`: relative path -> content. Folders appear with
// a trailing backslash and empty content.
std::map<std::wstring, std::string> ReadTree(const fs::path& folder);

// Writes `text` to `file`, creating its folder.
void WriteFile(const fs::path& file, const std::string& text);
std::string ReadFile(const fs::path& file);

// Runs the real installer with `args` from the package folder `cwd`.
RunResult RunInstaller(const std::wstring& args, const fs::path& cwd,
                       std::vector<Answer> answers = {});

// The unattended install the uninstall tests start from: into `target`,
// with the font, the shortcuts and both shortcut modes; for all users when
// `allUsers`.
std::wstring FullInstallArguments(const fs::path& target, bool allUsers);

// Runs `exe` with `args` from its own folder, as Add/Remove Programs starts
// an uninstaller, answering its boxes in order; expects it to have started
// and ended within `timeoutMs`.
RunResult RunFromItsFolder(const fs::path& exe, const std::wstring& args, std::vector<Answer> answers,
                           DWORD timeoutMs = 180000);

// Deletes the keys and the value an installation registers, under every
// root it may use: each end-to-end test starts without an installation.
void ForgetProductRegistrations();

// The unattended install ran by itself to the end: exit code 1, no message.
void ExpectSilentSuccess(const RunResult& run);

// Makes Wine report `version` ("winxp64", "win7", "win10") to the program
// of that file name (both programs, by default) until the object goes away.
class WindowsVersion {
 public:
  explicit WindowsVersion(const wchar_t* version);
  ~WindowsVersion();
  WindowsVersion(const WindowsVersion&) = delete;
  WindowsVersion& operator=(const WindowsVersion&) = delete;
};

}  // namespace qvtest
