#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "installer/package/package_list.h"

// The longest name setup appends to the installation folder.
inline constexpr wchar_t kLongestInstalledName[] = L"\\uninstall.exe";
// The longest folder whose derived paths all fit into MAX_PATH: 245.
inline constexpr size_t kMaxTargetLength = MAX_PATH - 1 - (sizeof(kLongestInstalledName) / sizeof(wchar_t) - 1);

enum class TargetForm {
  kUsable,
  kTooLong,     // longer than kMaxTargetLength
  kNotFull,     // not "X:\..." nor "\\server\share\...", or names a drive or share root,
                // or holds a "." or ".." component
};

// Judges the text of an installation folder without touching the disk.
TargetForm CheckTargetForm(const wchar_t* path);

enum class TargetContent {
  kMissing,       // nothing of that name
  kClearable,     // an empty folder, or an earlier installation
  kForeign,       // a file, or a folder holding other things
};

// Looks at what stands at `path` now. May be cleared: an empty folder, a
// folder with both "chrome.exe" and "uninstall.exe" (an earlier
// installation), or a folder of which every file and folder, at any depth, is
// also in `product` under the same relative path and of the same kind (what
// an interrupted install left: nothing of the user's).
TargetContent InspectTarget(const wchar_t* path, const PackageList& product);

// The nearest folder, starting at `path` itself and walking up, that exists,
// into `folder`. False when none does (or `path` does not fit): `folder` is
// then empty. A file on the way counts as nothing found.
[[nodiscard]] bool FindNearestExistingFolder(const wchar_t* path, PathBuffer* folder);

// Program Files followed by "\Quillvane": the folder offered when nothing
// else is known. False when the folder query fails or the result would not fit.
[[nodiscard]] bool ComposeDefaultTarget(PathBuffer* path);

// What an account other than the trusted ones may do to a folder above an
// installation made by an elevated or system-account run, and so put a
// folder of its own in the installation's place once setup has ended.
// Trusted are Administrators, SYSTEM, TrustedInstaller and the account the
// run runs as; anyone else, a named user as much as Users or Everyone, is not.
enum class ParentFault {
  kNone,
  kRename,            // DELETE on the folder: it can be renamed or deleted
  kRenameFromAbove,   // FILE_DELETE_CHILD on the folder above it: the same
  kRenameWhatItHolds, // FILE_DELETE_CHILD on the folder: what it holds can be
  kChangeRights,      // WRITE_DAC: its rights can be changed
  kChangeOwner,       // WRITE_OWNER: it can be taken over
  kForeignOwner,      // its owner is not trusted, and may change its rights
  kNetworkFolder,     // the target is on a network share, whose rights are the server's
};

// Judges a folder by its security descriptor `folder` and that of the folder
// above it, `above` (null: none is looked at), for `account` (the run's own,
// null: none), as an allow-list: every right any allowing entry (entries
// inherited only by what lies below passed over, generic rights mapped to
// the file rights they stand for) gives to an untrusted SID counts, whatever
// denying entries say (they may miss a logon of that account); an allowing
// entry of a kind not read here counts as allowing everything. A descriptor
// without a DACL grants everyone everything. Then the owner of `folder`,
// which must be trusted (none counts as untrusted). When `folder` is null
// only `above` is judged (a folder setup is to make). The first fault in the
// order of the enum.
ParentFault JudgeParentFolder(PSECURITY_DESCRIPTOR folder, PSECURITY_DESCRIPTOR above, PSID account);

// Judges a volume's root `root` by the same entries: kRenameWhatItHolds,
// kChangeRights or kChangeOwner for an untrusted SID granted
// FILE_DELETE_CHILD, WRITE_DAC or WRITE_OWNER. Its owner is not judged.
ParentFault JudgeVolumeRoot(PSECURITY_DESCRIPTOR root, PSID account);

// The reason for the log ("... may rename or delete it (DELETE)").
const wchar_t* ParentFaultText(ParentFault fault);

// Whether this process runs as the system account or with the
// Administrators group enabled: what it installs, administrators run.
bool RunsElevatedOrAsSystem();

// For an installation into `target` (a full path) by an elevated or system
// run: the folders above it, from its parent up to its volume's root
// (GetVolumePathNameW), each that exists judged with the one above it
// (JudgeParentFolder; the root itself only as the folder above, and also
// for the topmost folder setup will make when none below it exists yet).
// Each descriptor is read through an open that never waits on an
// opportunistic lock (OpenUnlocked); a link is judged by its own rights
// (who may delete or replace it), not by those of what it leads to. The
// root is judged on its own as well (JudgeVolumeRoot). A target on a network
// share ("\\\\server\\share\\...") is refused (kNetworkFolder), and a
// folder whose attributes cannot be read for another reason than its
// absence is an error, not a folder to make.
// ERROR_SUCCESS when none is at fault; ERROR_INVALID_OWNER with `*unsafe`
// (the folder) and `*fault` set for the first one that is; or the error met
// reading one. Called before anything changes and again once the
// installation folder stands, so that a folder made above it in between is
// judged too.
DWORD CheckParentFolders(const wchar_t* target, PathBuffer* unsafe, ParentFault* fault);
