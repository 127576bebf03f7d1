#pragma once

#include "installer/placing/install_state.h"

// The exit code of an unattended run of the one-file setup: 0 installed,
// else a code per cause, as deployment tools expect. Never 0 for a failure.
enum OneFileSetupExitCode : int {
  kSetupInstalled = 0,
  kSetupFailed = 1,           // anything else, a missing folder among them; the log says what
  kSetupDamaged = 2,          // the setup file is damaged
  kSetupNotWritable = 3,      // this account may not write the folder
  kSetupInUse = 4,            // files of the earlier installation are in use
  kSetupNoSpace = 5,          // not enough room, on the target's volume or for unpacking
  kSetupNotInstallation = 6,  // not a full folder path, too long, or a folder of other things
  kSetupDowngrade = 7,        // a newer version is installed: nothing changed (--allow_downgrade installs)
  kSetupUnsafeParent = 1307,    // ERROR_INVALID_OWNER: users who are not administrators may change a folder above
  kSetupAlreadyRunning = 1618,  // another setup or uninstall is running: try again later
};
int ChooseOneFileSetupExitCode(int installed, InstallFailure failure);
