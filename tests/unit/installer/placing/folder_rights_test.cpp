// The rights setup gives an installation folder outside Program Files.
// Wine keeps no DACL on files (it reads back one made from the Unix mode),
// so the descriptor is tested as built: its SDDL and what it grants.
#include "installer/placing/folder_rights.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/folder_tree.h"
#include "tests/support/wine_paths.h"

namespace fs = std::filesystem;

namespace {

// What an ACE in `sddl`'s DACL grants to whom, and the descriptor's control.
struct Grant {
  std::wstring sid;
  ACCESS_MASK mask;
  BYTE flags;
};

bool ReadGrants(const wchar_t* sddl, std::vector<Grant>* grants, bool* protectedDacl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  *protectedDacl = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  for (DWORD i = 0; present && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(&allowed->SidStart, &sid);
    grants->push_back({sid != nullptr ? sid : L"?", allowed->Mask, allowed->Header.AceFlags});
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return true;
}

TEST(FolderRights, OnlyAdministratorsSystemAndTheOwnerMayWrite) {
  const wchar_t kUser[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  struct Case {
    bool perUser;
    const wchar_t* sid;
    const wchar_t* sddl;  // null: refused
  } cases[] = {
      {false, nullptr, L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"},
      {false, kUser, L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"},
      {true, kUser,
       L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)"},
      {true, nullptr, nullptr},
      {true, L"", nullptr},
      {true, L"BU)(A;OICI;FA;;;WD", nullptr},  // not a SID: nothing slips into the list
      {true, L"S-1-5)(A;OICI;FA;;;WD", nullptr},
      {true, L"S-", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.perUser ? L"per user " : L"all users ") +
                                          (c.sid != nullptr ? c.sid : L"(none)")));
    FolderRightsSddl sddl;
    bool composed = ComposeFolderRightsSddl(c.perUser, c.sid, &sddl);
    ASSERT_EQ(c.sddl != nullptr, composed);
    if (c.sddl == nullptr) {
      EXPECT_TRUE(sddl.Empty());
      continue;
    }
    EXPECT_EQ(std::wstring(c.sddl), sddl.Get());

    std::vector<Grant> grants;
    bool protectedDacl = false;
    ASSERT_TRUE(ReadGrants(sddl.Get(), &grants, &protectedDacl));
    EXPECT_TRUE(protectedDacl) << "nothing inherited from the folder above";
    ASSERT_EQ(3u, grants.size());
    const ACCESS_MASK kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                               DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;
    for (const Grant& grant : grants) {
      SCOPED_TRACE(::testing::PrintToString(grant.sid));
      EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, grant.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE))
          << "inherited by everything below";
      bool mayWrite = grant.sid == L"S-1-5-18" || grant.sid == L"S-1-5-32-544" || (c.perUser && grant.sid == kUser);
      if (mayWrite) {
        EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_ALL_ACCESS), grant.mask);
      } else {
        EXPECT_EQ(L"S-1-5-32-545", grant.sid) << "only Users besides";
        EXPECT_EQ(0u, grant.mask & kWrite);
        EXPECT_EQ(static_cast<ACCESS_MASK>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), grant.mask);
      }
    }
  }
  // A SID too long for the list is refused, not cut.
  std::wstring longSid = L"S-1-5-21-" + std::wstring(300, L'1');
  FolderRightsSddl sddl;
  EXPECT_FALSE(ComposeFolderRightsSddl(true, longSid.c_str(), &sddl));
  EXPECT_TRUE(sddl.Empty());
}

TEST(FolderRights, ProgramFilesKeepsItsOwnRights) {
  wchar_t programFiles[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)));
  std::wstring base = programFiles;
  std::wstring upper = base;
  for (wchar_t& ch : upper) ch = static_cast<wchar_t>(towupper(ch));
  struct Case {
    std::wstring folder;
    bool inProgramFiles;
  } cases[] = {
      {base, true},
      {base + L"\\Quillvane", true},
      {upper + L"\\QUILLVANE", true},
      {base + L"2\\Quillvane", false},
      {base.substr(0, 3) + L"Apps\\Quillvane", false},
      {L"D:\\Apps\\Quillvane", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.folder));
    EXPECT_EQ(c.inProgramFiles, IsInProgramFiles(c.folder.c_str()));
  }
}

// The folder setup makes or takes for an installation outside Program
// Files. Wine keeps no owner but the running account's and no DACL (its
// rights are tested as built above); what it does keep is tested here: a
// new folder and the missing ones above it are made, this account's own
// folder is taken, a file or a link at the name is refused, and an owner
// of another account is not this run's (the check an existing folder
// passes).
TEST(FolderRights, AnInstallationFolderIsMadeOrTakenOnlyWhenItIsThisRunsOwn) {
  const fs::path root = fs::path(L"C:\\") / (L"qv-rights-" + std::to_wstring(GetCurrentProcessId()));
  ASSERT_TRUE(qvtest::RemoveTreeLinkSafe(root.wstring()));
  fs::create_directories(root / L"own");
  std::ofstream(root / L"file") << "a file";
  fs::create_directories(root / L"elsewhere");
  ASSERT_TRUE(qvtest::MakeFolderLink((root / L"link").wstring(), (root / L"elsewhere").wstring()));
  struct Case {
    const wchar_t* name;
    DWORD expected;
  } cases[] = {
      {L"new\\deeper\\Quillvane", ERROR_SUCCESS},
      {L"own", ERROR_SUCCESS},
      {L"file", ERROR_DIRECTORY},
      {L"link", ERROR_DIRECTORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
    const fs::path folder = root / c.name;
    for (bool perUser : {false, true}) {
      EXPECT_EQ(c.expected, MakeInstallFolder(folder.c_str(), perUser));
      if (c.expected == ERROR_SUCCESS) {
        EXPECT_TRUE(fs::is_directory(folder));
      }
    }
  }
  EXPECT_EQ("a file", [&] {
    std::ifstream in(root / L"file");
    std::string text;
    std::getline(in, text);
    return text;
  }());
  EXPECT_TRUE(fs::is_empty(root / L"elsewhere"));
  PSID users = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-545", &users));
  EXPECT_FALSE(IsThisRunsOwner(users, true)) << "a folder the Users made is never taken";
  LocalFree(users);
  EXPECT_TRUE(qvtest::RemoveTreeLinkSafe(root.wstring()));
}

}  // namespace
