/*
 * Checks the way out when setup cannot write to the chosen folder: composing the current user's
 * own programs folder, wording the question that offers it, and choosing between the two. The
 * choice runs with message boxes suppressed and a fixed answer, so each test sees both the
 * decision and the folder handed back in the buffer.
 */
#include "installer/placing/user_folder.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/event_log.h"
#include "tests/support/english_texts.h"

namespace {

// Asks the shell independently of the code under test. A failure gives an empty string, which the
// caller must rule out before comparing.
std::wstring LocalAppData() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
  return folder;
}

TEST(UserFolder, IsTheUsersOwnProgramsFolder) {
  PathBuffer folder;
  ASSERT_TRUE(ComposeUserProgramsTarget(&folder));
  ASSERT_FALSE(LocalAppData().empty());
  EXPECT_EQ(LocalAppData() + L"\\Programs\\Quillvane", folder.Get());
}

TEST(UserFolder, OfferNamesBothFolders) {
  MessageText text;
  ComposeUserFolderOffer(L"C:\\Program Files", L"C:\\Users\\me\\AppData\\Local\\Programs\\Quillvane", &text);
  EXPECT_EQ(std::wstring(L"Setup cannot write to the folder \"C:\\Program Files\": this account may not "
                         L"change it.\nInstall Quillvane for the current user into "
                         L"\"C:\\Users\\me\\AppData\\Local\\Programs\\Quillvane\" instead?"),
            text.Get());
}

// Boxes are answered without being shown: a question the code should not
// ask ends the test instead of waiting for a person.
class UserFolderChoice : public ::testing::Test {
 protected:
  // The suppression outlasts the call that set it, so it is lifted here for the tests that follow.
  void TearDown() override { AllowMessageBoxesForTesting(); }
  FolderChoice Choose(const std::wstring& path, int answer, PathBuffer* offered) {
    SuppressMessageBoxes(answer);
    return ChooseWritableFolder(nullptr, path.c_str(), offered);
  }
};

// The answer is IDYES on purpose: a question asked by mistake would turn the result into
// kUserFolder and fill the buffer.
TEST_F(UserFolderChoice, NothingIsAskedForAFolderThatCanBeWrittenOrIsNotAFullPath) {
  for (const std::wstring& path : {LocalAppData() + L"\\qv-user-folder-test", std::wstring(L"relative\\folder"),
                                   std::wstring(L"C:\\")}) {
    PathBuffer offered;
    EXPECT_EQ(static_cast<int>(FolderChoice::kAsGiven), static_cast<int>(Choose(path, IDYES, &offered)))
        << path;
    EXPECT_TRUE(offered.Empty());
  }
}

TEST_F(UserFolderChoice, AFolderThatCannotBeWrittenAsksForTheUsersFolder) {
  const char* drive = std::getenv("QV_READONLY_DRIVE");
  if (drive == nullptr || drive[0] == 0) GTEST_SKIP() << "scripts/test.sh mapped no read-only drive";
  std::wstring refused = std::wstring(drive, drive + 2) + L"\\Quillvane";
  PathBuffer userFolder;
  ASSERT_TRUE(ComposeUserProgramsTarget(&userFolder));

  PathBuffer offered;
  EXPECT_EQ(static_cast<int>(FolderChoice::kUserFolder), static_cast<int>(Choose(refused, IDYES, &offered)));
  EXPECT_STREQ(userFolder.Get(), offered.Get());
  // The buffer still holds the folder from the accepted offer, so the check below shows that
  // declining clears it.
  EXPECT_EQ(static_cast<int>(FolderChoice::kDeclined), static_cast<int>(Choose(refused, IDNO, &offered)));
  EXPECT_TRUE(offered.Empty());
}

}  // namespace
