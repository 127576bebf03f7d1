// The rule for the folders above an installation made by an elevated or
// system-account run: what users who are not administrators may do to a
// folder, read from its DACL and that of the folder above it. Wine keeps no
// rights on files, so the rule is judged over descriptors built from SDDL.
#include "installer/placing/target_folder.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A descriptor whose DACL is present but null (SDDL's "NO_ACCESS_CONTROL",
// which Wine's conversion does not make): built by hand.
constexpr wchar_t kNullDacl[] = L"(a null DACL)";

struct Descriptor {
  explicit Descriptor(const wchar_t* sddl) {
    if (sddl == kNullDacl) {
      made = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
      EXPECT_TRUE(InitializeSecurityDescriptor(made, SECURITY_DESCRIPTOR_REVISION) &&
                  SetSecurityDescriptorDacl(made, TRUE, nullptr, FALSE));
    } else if (sddl != nullptr) {
      EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, nullptr))
          << sddl;
    }
  }
  ~Descriptor() {
    if (made != nullptr) LocalFree(made);
  }
  PSECURITY_DESCRIPTOR made = nullptr;
};

// Program Files' own rights, as setup gives its folders, owned by
// Administrators (an elevated administrator's run made it).
constexpr wchar_t kProtected[] = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// A volume's root on Windows 7 and later: Authenticated Users may create
// folders in it, and get Modify on what they make (inherited only); C:\'s
// also gives what is made to its creator (CREATOR OWNER, inherited only).
constexpr wchar_t kVolumeRoot[] =
    L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)";
constexpr wchar_t kWindowsVolumeRoot[] =
    L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
    L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x4;;;AU)"
    L"(A;OICIIO;SDGXGWGR;;;AU)";
// The account the run runs as, in these rows.
constexpr wchar_t kRunAccount[] = L"S-1-5-21-1-2-3-500";
// An ACE type no Windows defines: an allowing entry of a kind the rule
// does not read.
constexpr BYTE kUnknownAceType = 0x40;

struct Sid {
  explicit Sid(const wchar_t* text) { EXPECT_TRUE(ConvertStringSidToSidW(text, &made)) << text; }
  ~Sid() { LocalFree(made); }
  PSID made = nullptr;
};

TEST(ParentFolderRule, JudgedFromTheDaclOfTheFolderAndOfTheOneAboveIt) {
  struct Case {
    const wchar_t* what;
    const wchar_t* folder;  // null: a folder setup is to make
    const wchar_t* above;   // null: none looked at
    ParentFault expected;
    bool unknownFirstEntry = false;  // the folder's first ACE gets kUnknownAceType
  } cases[] = {
      {L"Program Files' rights, under a root", kProtected, kVolumeRoot, ParentFault::kNone},
      {L"Program Files' rights, under the Windows volume's root", kProtected, kWindowsVolumeRoot,
       ParentFault::kNone},
      {L"ProgramData as Windows makes it",
       L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x100116;;;BU)",
       kWindowsVolumeRoot, ParentFault::kNone},
      {L"a folder made in Explorer under a root: Modify inherited by Authenticated Users",
       L"O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;OICIID;0x1301bf;;;AU)", kVolumeRoot,
       ParentFault::kRename},
      {L"Everyone full control", L"O:BAD:(A;OICI;FA;;;WD)", kProtected, ParentFault::kRename},
      {L"a null DACL: everyone may do everything", kNullDacl, kProtected, ParentFault::kRename},
      {L"an empty DACL grants nothing", L"O:SYD:P", kProtected, ParentFault::kNone},
      {L"INTERACTIVE may delete it", L"O:BAD:(A;;SD;;;IU)", kProtected, ParentFault::kRename},
      {L"the folder above lets Users delete what it holds", kProtected, L"O:BAD:(A;;0x1200e9;;;BU)",
       ParentFault::kRenameFromAbove},
      {L"the folder itself lets Authenticated Users delete what it holds", L"O:BAD:(A;;0x40;;;AU)", kProtected,
       ParentFault::kRenameWhatItHolds},
      {L"Users may change its rights", L"O:BAD:(A;;WD;;;BU)", kProtected, ParentFault::kChangeRights},
      {L"INTERACTIVE may take it over", L"O:BAD:(A;;WO;;;IU)", kProtected, ParentFault::kChangeOwner},
      {L"generic all stands for full control", L"O:BAD:(A;;GA;;;BU)", kProtected, ParentFault::kRename},
      {L"generic write gives none of those rights", L"O:BAD:(A;;GWGR;;;BU)", kProtected, ParentFault::kNone},
      {L"an entry only what lies below inherits does not count here", L"O:BAD:(A;OICIIO;FA;;;AU)", kProtected,
       ParentFault::kNone},
      {L"a denying entry first does not save it: the account may come by another logon",
       L"O:BAD:(D;;0xd0040;;;WD)(A;;FA;;;WD)", kProtected, ParentFault::kRename},
      {L"a denying entry after the allowing one",
       L"O:BAD:(A;;FA;;;WD)(D;;0xd0040;;;WD)", kProtected, ParentFault::kRename},
      {L"denied to Everyone, allowed to Users", L"O:BAD:(D;;SD;;;WD)(A;;FA;;;BU)", kProtected,
       ParentFault::kRename},
      {L"Administrators, SYSTEM, TrustedInstaller and the run's account may do everything",
       L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
       L"(A;;FA;;;S-1-5-21-1-2-3-500)",
       kProtected, ParentFault::kNone},
      {L"a named user granted full control", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)", kProtected,
       ParentFault::kRename},
      {L"a named user who may only change its rights", L"O:BAD:(A;;0x1200a9;;;BU)(A;;WD;;;S-1-5-21-1-2-3-1001)",
       kProtected, ParentFault::kChangeRights},
      {L"owned by a plain user who kept only trusted entries",
       L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", kVolumeRoot, ParentFault::kForeignOwner},
      {L"owned by the run's own account", L"O:S-1-5-21-1-2-3-500D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", kVolumeRoot,
       ParentFault::kNone},
      {L"no owner at all", L"D:P(A;OICI;FA;;;BA)", kVolumeRoot, ParentFault::kForeignOwner},
      {L"an allowing entry of an unknown kind, even for Administrators", L"O:BAD:(A;;FA;;;BA)", kProtected,
       ParentFault::kRename, true},
      {L"a folder to make, below a root that lets everyone delete what it holds", nullptr, L"O:SYD:(A;OICI;FA;;;WD)",
       ParentFault::kRenameFromAbove},
      {L"a folder to make, below an ordinary root", nullptr, kVolumeRoot, ParentFault::kNone},
  };
  Sid account(kRunAccount);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
    Descriptor folder(c.folder);
    Descriptor above(c.above);
    if (c.unknownFirstEntry) {
      BOOL present = FALSE;
      BOOL defaulted = FALSE;
      PACL dacl = nullptr;
      void* entry = nullptr;
      ASSERT_TRUE(GetSecurityDescriptorDacl(folder.made, &present, &dacl, &defaulted) && dacl != nullptr &&
                  GetAce(dacl, 0, &entry));
      static_cast<ACE_HEADER*>(entry)->AceType = kUnknownAceType;
    }
    EXPECT_EQ(static_cast<int>(c.expected),
              static_cast<int>(JudgeParentFolder(folder.made, above.made, account.made)));
  }
}

TEST(ParentFolderRule, TheVolumeRootIsJudgedForItsRightsAndWhatItHolds) {
  struct Case {
    const wchar_t* what;
    const wchar_t* root;
    ParentFault expected;
  } cases[] = {
      {L"a volume's root as Windows makes it", kVolumeRoot, ParentFault::kNone},
      {L"the Windows volume's root as Windows makes it", kWindowsVolumeRoot, ParentFault::kNone},
      {L"Users may change the root's rights", L"O:SYD:(A;OICI;FA;;;BA)(A;;0x40000;;;BU)", ParentFault::kChangeRights},
      {L"Everyone may take the root over", L"O:SYD:(A;;WO;;;WD)", ParentFault::kChangeOwner},
      {L"Authenticated Users may delete what it holds", L"O:SYD:(A;;0x40;;;AU)", ParentFault::kRenameWhatItHolds},
  };
  Sid account(kRunAccount);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
    Descriptor root(c.root);
    EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(JudgeVolumeRoot(root.made, account.made)));
  }
}

}  // namespace
