#include "installer/registration/emoji_font.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "installer/placing/folder_rights.h"
#include "tests/support/dacl_text.h"

namespace {

namespace fs = std::filesystem;

TEST(EmojiFont, DestinationIsRefusedRatherThanCut) {
  // "\Fonts\NotoEmoji.ttf" is 20 characters: 239 + 20 = 259 fills MAX_PATH.
  const std::wstring fits = L"C:\\" + std::wstring(236, L'w');
  struct Case {
    std::wstring windowsDirectory;
    bool composed;
  } cases[] = {
      {L"C:\\windows", true},
      {fits, true},
      {fits + L"x", false},
      {L"", false},  // would name a folder of the current drive's root
  };
  for (const Case& c : cases) {
    PathBuffer destination;
    ASSERT_EQ(c.composed, ComposeFontDestination(c.windowsDirectory.c_str(), &destination))
        << c.windowsDirectory.size();
    if (c.composed) {
      EXPECT_EQ(c.windowsDirectory + L"\\Fonts\\NotoEmoji.ttf", destination.Get());
    }
  }
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A real TrueType font under a family name nothing else on the system has
// ("DejaVu Sans" renamed in its name table), so that whether the running
// system has it can be seen by asking for the family.
const wchar_t kTestFamily[] = L"QvEmojiTest";

std::string RenamedFont() {
  std::string font = ReadBytes(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf");
  const std::string from = "DejaVu Sans", to = "QvEmojiTest";  // same length
  std::string from16, to16;  // the name table's UTF-16BE records
  for (size_t i = 0; i < from.size(); ++i) {
    from16 += std::string(1, '\0') + from[i];
    to16 += std::string(1, '\0') + to[i];
  }
  for (const auto& [a, b] : {std::pair{from, to}, std::pair{from16, to16}}) {
    for (size_t at = font.find(a); at != std::string::npos; at = font.find(a, at + 1)) font.replace(at, a.size(), b);
  }
  return font;
}

int CALLBACK CountFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return 1;
}

bool FamilyAvailable(const wchar_t* family) {
  HDC screen = GetDC(nullptr);
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  wcscpy(wanted.lfFaceName, family);
  int count = 0;
  EnumFontFamiliesExW(screen, &wanted, CountFace, reinterpret_cast<LPARAM>(&count), 0);
  ReleaseDC(nullptr, screen);
  return count > 0;
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The font step in this process against the prefix's fonts folder: the
// font it adds is visible only inside the process that added it.
class EmojiFontInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t windows[MAX_PATH];
    ASSERT_NE(0u, GetWindowsDirectoryW(windows, MAX_PATH));
    installed_ = fs::path(windows) / L"Fonts" / L"NotoEmoji.ttf";
    package_ = fs::temp_directory_path() / L"qv-emoji-font";
    Unload();
    std::error_code ignored;
    fs::remove(installed_, ignored);
    fs::remove_all(package_, ignored);
    fs::create_directories(package_);
    font_ = RenamedFont();
    WriteBytes(package_ / L"NotoEmoji.ttf", font_);
    fs::create_directories(package_ / L"Quillvane");
    WriteBytes(package_ / L"Quillvane" / L"chrome.exe", "MZ");
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), folderPackage_.Open(package_.wstring().c_str()));
    ASSERT_FALSE(FamilyAvailable(kTestFamily));
    saved_ = fs::current_path();
    fs::current_path(package_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
    Unload();
    fs::remove(installed_, ignored);
    fs::remove_all(package_, ignored);
  }

  void Unload() {
    for (int i = 0; i < 10 && RemoveFontResourceW(installed_.c_str()); ++i) {
    }
  }

  fs::path installed_;
  fs::path package_;
  fs::path saved_;
  std::string font_;
  FolderPackage folderPackage_;
};

TEST_F(EmojiFontInProcess, MovesTheFontAndAddsItEvenWhenTheMoveFails) {
  InstallEmojiFont(&folderPackage_);
  EXPECT_FALSE(fs::exists(package_ / L"NotoEmoji.ttf"));
  EXPECT_EQ(font_, ReadBytes(installed_));
  EXPECT_TRUE(FamilyAvailable(kTestFamily)) << "the moved font was not added";

  // The next package brings a file of the same name: the installed one is
  // kept, and it is what gets added.
  Unload();
  ASSERT_FALSE(FamilyAvailable(kTestFamily));
  WriteBytes(package_ / L"NotoEmoji.ttf", "another file");
  InstallEmojiFont(&folderPackage_);
  EXPECT_EQ("another file", ReadBytes(package_ / L"NotoEmoji.ttf"));
  EXPECT_EQ(font_, ReadBytes(installed_));
  EXPECT_TRUE(FamilyAvailable(kTestFamily)) << "the installed font was not added again";
}

}  // namespace

namespace {

// A font moved out of the private unpacking folder carries a protected DACL
// of its own; InheritFolderRights replaces it by what the folder passes on.
TEST(EmojiFontRights, AProtectedDaclGivesWayToTheFoldersInheritedOne) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
  std::wstring file = std::wstring(temp) + L"qv-font-rights-" + std::to_wstring(GetCurrentProcessId()) + L".ttf";
  HANDLE made = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, made);
  CloseHandle(made);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            SetNamedSecurityInfoW(&file[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, acl, nullptr));
  LocalFree(descriptor);
  const std::wstring before = qvtest::DaclText(file);
  if (before.find(L"D:P") != 0) {
    DeleteFileW(file.c_str());
    // Wine keeps no DACL set on a file: it shows one made from the Linux
    // file mode. What the call does cannot be seen here.
    GTEST_SKIP() << "the file system kept no DACL: " << std::string(before.begin(), before.end());
  }
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), InheritFolderRights(file.c_str()));
  const std::wstring after = qvtest::DaclText(file);
  EXPECT_EQ(std::wstring::npos, after.find(L"D:P")) << after;
  EXPECT_EQ(std::wstring::npos, after.find(L"(A;;FA;;;SY)")) << after;
  DeleteFileW(file.c_str());
}

}  // namespace
