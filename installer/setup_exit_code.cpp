/*
 * Turns an install's result and its failure cause into the exit code: a nonzero `installed` wins
 * whatever `failure` holds, and only otherwise does the cause count.
 */
#include "installer/setup_exit_code.h"

int ChooseOneFileSetupExitCode(int installed, InstallFailure failure) {
  if (installed != 0) return kSetupInstalled;
  switch (failure) {
    case InstallFailure::kDamaged:
      return kSetupDamaged;
    case InstallFailure::kNotWritable:
      return kSetupNotWritable;
    case InstallFailure::kInUse:
      return kSetupInUse;
    case InstallFailure::kNoSpace:
      return kSetupNoSpace;
    case InstallFailure::kNotInstallation:
      return kSetupNotInstallation;
    case InstallFailure::kAlreadyRunning:
      return kSetupAlreadyRunning;
    case InstallFailure::kDowngrade:
      return kSetupDowngrade;
    case InstallFailure::kUnsafeParent:
      return kSetupUnsafeParent;
    // These share the general code 1, even kNone when `installed` is 0.
    case InstallFailure::kNone:
    case InstallFailure::kDeclined:
    case InstallFailure::kOther:
      break;
  }
  return kSetupFailed;
}
