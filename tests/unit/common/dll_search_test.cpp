// The DLL search restriction, shown for real: a probe program restricts its
// search as the programs do and then asks for a DLL by bare name that lies
// only beside it or only in its current folder. The same probe without the
// restriction loads it, so the fixture can show the fault it guards against.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/wine_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kPlanted[] = L"qv_planted.dll";

// Where the DLL lies relative to the probe.
enum class Place { kBesideProgram, kCurrentFolder };

struct Case {
  const wchar_t* mode;
  Place place;
  DWORD expected;  // the probe's exit code: 0 loaded, 1 not loaded
  const char* label;
};

class DllSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::path built = qvtest::FolderFromEnvironment("QV_TEST_OUT");
    ASSERT_FALSE(built.empty()) << "QV_TEST_OUT is not set";
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    root_ = fs::path(temp) / (L"qv dll search " + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(root_);
    programFolder_ = root_ / L"program";
    currentFolder_ = root_ / L"current";
    fs::create_directories(programFolder_);
    fs::create_directories(currentFolder_);
    fs::copy_file(built / L"dll_search_probe.exe", programFolder_ / L"dll_search_probe.exe");
    planted_ = built / kPlanted;
    ASSERT_TRUE(fs::exists(planted_)) << planted_;
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void Plant(Place place) {
    fs::copy_file(planted_, (place == Place::kBesideProgram ? programFolder_ : currentFolder_) / kPlanted,
                  fs::copy_options::overwrite_existing);
  }

  // Runs the probe in currentFolder_; its exit code.
  DWORD RunProbe(const std::wstring& mode, const std::wstring& name) {
    std::wstring commandLine = L"\"" + (programFolder_ / L"dll_search_probe.exe").wstring() + L"\" " + mode +
                               L" " + name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        currentFolder_.c_str(), &startup, &process)) {
      ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
      return 100;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 100;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }

  fs::path root_;
  fs::path programFolder_;
  fs::path currentFolder_;
  fs::path planted_;
};

TEST_F(DllSearchTest, PlantedLibraryLoadsOnlyWhereTheSystemStillSearches) {
  const Case cases[] = {
      {L"none", Place::kBesideProgram, 0, "unrestricted, beside the program: loads"},
      {L"none", Place::kCurrentFolder, 0, "unrestricted, in the current folder: loads"},
      {L"restrict", Place::kBesideProgram, 1, "restricted to the system folder, beside the program"},
      {L"restrict", Place::kCurrentFolder, 1, "restricted to the system folder, in the current folder"},
      // Without SetDefaultDllDirectories the program's own folder stays in
      // the search. (Windows takes the current folder out with
      // SetDllDirectoryW(L""); Wine 8 keeps it, so that row cannot be
      // shown here.)
      {L"restrict-xp", Place::kBesideProgram, 0, "SetDllDirectoryW only, beside the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    fs::remove(programFolder_ / kPlanted, ignored);
    fs::remove(currentFolder_ / kPlanted, ignored);
    Plant(c.place);
    EXPECT_EQ(c.expected, RunProbe(c.mode, kPlanted));
  }
}

TEST_F(DllSearchTest, SystemLibrariesStillLoadAfterTheRestriction) {
  for (const wchar_t* mode : {L"restrict", L"restrict-xp"}) {
    SCOPED_TRACE(testing::Message() << "mode " << std::string(mode, mode + wcslen(mode)));
    EXPECT_EQ(0u, RunProbe(mode, L"version.dll"));
  }
}

}  // namespace
