#pragma once

#include <windows.h>

#include "common/setup_leftovers.h"
#include "installer/package/package_list.h"

// The staged way of putting a new installation in place: the files are
// copied into a hidden folder beside the target and checked there; only then
// is the earlier installation renamed aside, the staged folder renamed into
// place and the aside folder deleted. A process ended at any moment leaves
// the target holding the complete earlier installation or the complete new
// one, or (between the two renames) nothing while the aside folder holds the
// earlier one complete; SettleSetupLeftovers finishes the job on the next
// run.

// Why the staged way cannot be taken for a target, for the log; null when
// it can.
using StagingObstacle = const wchar_t*;

// Composes the names beside `targetPath` into `paths` and says whether the
// staged way can be taken: every path of `product` fits below the
// staged folder, and no file or folder of the three names exists (one of
// someone else's stays untouched). Null when it can, else the reason.
StagingObstacle CheckStagingNames(const wchar_t* targetPath, const PackageList& product,
                                  SetupLeftoverPaths* paths);

// Writes the marker, creates the folders above the target that are missing
// and the staged folder itself, hidden. ERROR_SUCCESS or the error, with
// whatever was made removed again.
DWORD BeginStaging(const SetupLeftoverPaths& paths);

// Deletes the staged folder and then the marker: the target was not touched.
void AbandonStaging(const SetupLeftoverPaths& paths);

// Flushes every file of the staged folder, the folders where the file system
// allows it, and the marker to the disk (FlushFileBuffers); `*files` gets
// how many files were flushed. ERROR_SUCCESS or the first file's error.
DWORD FlushStaged(const SetupLeftoverPaths& paths, DWORD* files);

enum class SwitchOutcome {
  kSwitched,   // the staged folder is the target now (an aside folder that
               // could not be deleted stays, with the marker, for a later run)
  kInUse,      // the earlier installation could not be renamed aside: it is in
               // use and as it was; the staged folder and marker are gone
  kUnchanged,  // the target is as it was; the staged folder and marker are gone
  kBroken,     // the target is missing and the aside folder holds the earlier
               // installation; the marker stays, so the next run puts it back
};

// Flushes the checked staged folder (FlushStaged; a failure abandons it:
// kUnchanged) and switches it into `targetPath` (whose earlier
// content, if any, goes aside and is deleted). `*error` gets the error of
// a step that failed, ERROR_SUCCESS otherwise. Each step is logged.
SwitchOutcome SwitchToStaged(const wchar_t* targetPath, const SetupLeftoverPaths& paths, DWORD* error);
