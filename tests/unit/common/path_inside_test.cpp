/*
 * Checks two path helpers on literal strings: IsPathInsideFolder, which tells whether a path lies
 * below a folder, and TranslateDevicePath, which swaps a device name for a drive letter by a table
 * the caller passes in. No test here creates the files it names. Both helpers are also tried at
 * the edge of MAX_PATH, where too long a path has to give false.
 */
#include "common/path_inside.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Backslashes that end the folder don't count, one or two alike, but in the path exactly one must
// follow the folder's name: a doubled one there gives false. An empty folder holds nothing.
TEST(PathInside, ByNameAtAnyDepthCaseAside) {
  struct Case {
    const wchar_t* path;
    const wchar_t* folder;
    bool inside;
  } cases[] = {
      {L"C:\\Apps\\Quillvane\\chrome.exe", L"C:\\Apps\\Quillvane", true},
      {L"C:\\Apps\\Quillvane\\chrome.exe", L"C:\\Apps\\Quillvane\\", true},
      {L"C:\\Apps\\Quillvane\\chrome.exe", L"C:\\Apps\\Quillvane\\\\", true},
      {L"c:\\apps\\QUILLVANE\\chrome.exe", L"C:\\Apps\\Quillvane", true},
      {L"C:\\Apps\\Quillvane\\126.0\\helper\\chrome_proxy.exe", L"C:\\Apps\\Quillvane", true},
      {L"C:\\Program Files\\Quillvane\\chrome.exe", L"C:\\Program Files\\Quillvane", true},
      // A sibling whose name begins alike, the folder itself, a parent.
      {L"C:\\Apps\\Quillvane2\\chrome.exe", L"C:\\Apps\\Quillvane", false},
      {L"C:\\Apps\\Quillvane.qvsetup-new\\chrome.exe", L"C:\\Apps\\Quillvane", false},
      {L"C:\\Apps\\Quillvane", L"C:\\Apps\\Quillvane", false},
      {L"C:\\Apps\\Quillvane\\", L"C:\\Apps\\Quillvane", false},
      {L"C:\\Apps\\chrome.exe", L"C:\\Apps\\Quillvane", false},
      {L"D:\\Apps\\Quillvane\\chrome.exe", L"C:\\Apps\\Quillvane", false},
      {L"C:\\Apps\\Quillvane\\\\chrome.exe", L"C:\\Apps\\Quillvane", false},
      {L"C:\\Apps\\Quillvane\\chrome.exe", L"", false},
      {L"", L"C:\\Apps\\Quillvane", false},
      {L"\\\\server\\share\\Quillvane\\chrome.exe", L"\\\\server\\share\\Quillvane", true},
      {L"\\\\server\\share\\Quillvane\\chrome.exe", L"\\\\SERVER\\Share\\quillvane", true},
      {L"C:\\Quillvane\\chrome.exe", L"C:\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.inside, IsPathInsideFolder(c.path, c.folder)) << c.path << L" in " << c.folder;
  }
}

TEST(PathInside, TooLongPathsAreNeverInside) {
  // With MAX_PATH at 260 the folder has 3 + 200 = 203 characters and fits has 203 + 1 + 56 = 260,
  // the longest path still accepted. One more letter makes 261.
  std::wstring folder = L"C:\\" + std::wstring(200, L'q');
  std::wstring fits = folder + L"\\" + std::wstring(MAX_PATH - 204, L'f');
  std::wstring over = fits + L"f";
  EXPECT_EQ(static_cast<size_t>(MAX_PATH), fits.size());
  EXPECT_TRUE(IsPathInsideFolder(fits.c_str(), folder.c_str()));
  EXPECT_FALSE(IsPathInsideFolder(over.c_str(), folder.c_str()));
}

TEST(PathInside, DevicePathsBecomeDrivePaths) {
  // HarddiskVolume1 is also the beginning of HarddiskVolume11 and stands before it, so a match
  // must end at a backslash. A bare prefix test would turn the second case into
  // C:1\Quillvane\chrome.exe.
  DriveDevice drives[] = {
      {L"C:", L"\\Device\\HarddiskVolume1"},
      {L"D:", L"\\Device\\HarddiskVolume11"},
      {L"E:", L"\\Device\\CdRom0"},
  };
  struct Case {
    const wchar_t* device;
    bool translated;
    const wchar_t* dos;
  } cases[] = {
      {L"\\Device\\HarddiskVolume1\\Apps\\Quillvane\\chrome.exe", true, L"C:\\Apps\\Quillvane\\chrome.exe"},
      {L"\\Device\\HarddiskVolume11\\Quillvane\\chrome.exe", true, L"D:\\Quillvane\\chrome.exe"},
      {L"\\device\\harddiskvolume1\\chrome.exe", true, L"C:\\chrome.exe"},
      {L"\\Device\\CdRom0\\setup.exe", true, L"E:\\setup.exe"},
      {L"\\Device\\HarddiskVolume2\\chrome.exe", false, L"unchanged"},
      {L"\\Device\\HarddiskVolume1", false, L"unchanged"},
      {L"C:\\chrome.exe", false, L"unchanged"},
  };
  for (const Case& c : cases) {
    PathBuffer dos;
    // The preset text shows that a refused translation leaves the output as it was.
    ASSERT_TRUE(dos.Assign(L"unchanged"));
    EXPECT_EQ(c.translated, TranslateDevicePath(c.device, drives, 3, &dos)) << c.device;
    EXPECT_STREQ(c.dos, dos.Get()) << c.device;
  }
  // A drive path that would not fit is refused, not cut.
  std::wstring longDevice = L"\\Device\\HarddiskVolume1\\" + std::wstring(MAX_PATH - 3, L'x');
  // The result would have 3 + 257 = 260 characters before its terminator.
  PathBuffer dos;
  EXPECT_FALSE(TranslateDevicePath(longDevice.c_str(), drives, 3, &dos));
  EXPECT_TRUE(dos.Empty());
}

}  // namespace
