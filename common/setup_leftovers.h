#pragma once

#include <windows.h>

#include "common/fixed_string.h"

// The folders setup keeps beside an installation folder while it replaces
// it: the new files are copied into the staged folder, the earlier
// installation is renamed aside, the staged folder takes its place and the
// aside folder is deleted. A marker file written beside them before the
// staged folder is made, and deleted after both are gone, says they are
// setup's: a folder of one of these names without the marker is someone
// else's and is never touched.
//
// For "C:\Program Files\Quillvane": "C:\Program Files\Quillvane.qvsetup-new",
// "...\Quillvane.qvsetup-old" and the marker "...\Quillvane.qvsetup-marker".
inline constexpr wchar_t kStagedSuffix[] = L".qvsetup-new";
inline constexpr wchar_t kAsideSuffix[] = L".qvsetup-old";
inline constexpr wchar_t kMarkerSuffix[] = L".qvsetup-marker";
// The marker file's exact content.
inline constexpr char kMarkerContent[] = "Quillvane Setup is replacing the folder beside this file.\r\n";

struct SetupLeftoverPaths {
  PathBuffer staged;
  PathBuffer aside;
  PathBuffer marker;
};

// The three names beside `folder` (trailing backslashes ignored). False when
// any does not fit into MAX_PATH or `folder` is empty: then none is used.
[[nodiscard]] bool ComposeLeftoverPaths(const wchar_t* folder, SetupLeftoverPaths* paths);

// Creates the marker file at `marker`, which must not exist (a link or a
// file there gives ERROR_FILE_EXISTS and stays as it is), with setup's
// rights (MakeSetupFileRights), and flushes it to the disk. Returns
// ERROR_SUCCESS or the error; a marker it could not write in full it
// deletes again.
DWORD WriteSetupMarker(const wchar_t* marker);

// True when `marker` is a file holding exactly kMarkerContent.
bool IsSetupMarker(const wchar_t* marker);

// Settles what an interrupted setup left beside `folder`, when the marker
// says it is setup's; does nothing otherwise. With `putBack` (the
// installer), a missing `folder` gets the aside folder back when that holds
// an installation of this run's account, and the aside folder is deleted
// only once a complete installation of this run stands at `folder`; until
// then it stays (logged), and `*onlyBrowserKept` (when not null) is set when
// it is a complete installation: the only complete browser, which the run
// must not replace. Without `putBack` (the uninstaller) the aside folder goes
// too. The staged folder is deleted, and the marker once both are gone.
// Each step is logged; every rename and deletion goes through opens that
// never wait on an oplock. Returns ERROR_SUCCESS when nothing of setup's is
// left beside `folder`, else the first error (the marker then stays, so a
// later run finishes the job).
DWORD SettleSetupLeftovers(const wchar_t* folder, bool putBack, bool* onlyBrowserKept = nullptr);
