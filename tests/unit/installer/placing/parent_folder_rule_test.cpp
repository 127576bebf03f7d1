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

// Program Files' own rights, as setup gives its folders.
constexpr wchar_t kProtected[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// A volume's root on Windows 7 and later: Authenticated Users may create
// folders in it, and get Modify on what they make (inherited only).
constexpr wchar_t kVolumeRoot[] =
    L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x4;;;AU)(A;OICIIO;SDGXGWGR;;;AU)";

TEST(ParentFolderRule, JudgedFromTheDaclOfTheFolderAndOfTheOneAboveIt) {
  struct Case {
    const wchar_t* what;
    const wchar_t* folder;  // null: a folder setup is to make
    const wchar_t* above;   // null: none looked at
    ParentFault expected;
  } cases[] = {
      {L"Program Files' rights, under a root", kProtected, kVolumeRoot, ParentFault::kNone},
      {L"a folder made in Explorer under a root: Modify inherited by Authenticated Users",
       L"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;OICIID;0x1301bf;;;AU)", kVolumeRoot,
       ParentFault::kRename},
      {L"Everyone full control", L"D:(A;OICI;FA;;;WD)", kProtected, ParentFault::kRename},
      {L"a null DACL: everyone may do everything", kNullDacl, kProtected, ParentFault::kRename},
      {L"an empty DACL grants nothing", L"D:P", kProtected, ParentFault::kNone},
      {L"INTERACTIVE may delete it", L"D:(A;;SD;;;IU)", kProtected, ParentFault::kRename},
      {L"the folder above lets Users delete what it holds", kProtected, L"D:(A;;0x1200e9;;;BU)",
       ParentFault::kRenameFromAbove},
      {L"the folder itself lets Authenticated Users delete what it holds", L"D:(A;;0x40;;;AU)", kProtected,
       ParentFault::kRenameWhatItHolds},
      {L"Users may change its rights", L"D:(A;;WD;;;BU)", kProtected, ParentFault::kChangeRights},
      {L"INTERACTIVE may take it over", L"D:(A;;WO;;;IU)", kProtected, ParentFault::kChangeOwner},
      {L"generic all stands for full control", L"D:(A;;GA;;;BU)", kProtected, ParentFault::kRename},
      {L"generic write gives none of those rights", L"D:(A;;GWGR;;;BU)", kProtected, ParentFault::kNone},
      {L"an entry only what lies below inherits does not count here", L"D:(A;OICIIO;FA;;;AU)", kProtected,
       ParentFault::kNone},
      {L"a denying entry first takes the rights away",
       L"D:(D;;0xd0040;;;WD)(A;;FA;;;WD)", kProtected, ParentFault::kNone},
      {L"a denying entry after the allowing one comes too late",
       L"D:(A;;FA;;;WD)(D;;0xd0040;;;WD)", kProtected, ParentFault::kRename},
      {L"denied to Everyone, allowed to Users: each right goes to the first entry that names it",
       L"D:(D;;SD;;;WD)(A;;FA;;;BU)", kProtected, ParentFault::kRenameWhatItHolds},
      {L"administrators, SYSTEM and a named account are not the ordinary accounts",
       L"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1001)", kProtected, ParentFault::kNone},
      {L"a folder to make, below a root that lets everyone delete what it holds", nullptr, L"D:(A;OICI;FA;;;WD)",
       ParentFault::kRenameFromAbove},
      {L"a folder to make, below an ordinary root", nullptr, kVolumeRoot, ParentFault::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
    Descriptor folder(c.folder);
    Descriptor above(c.above);
    EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(JudgeParentFolder(folder.made, above.made)));
  }
}

}  // namespace
