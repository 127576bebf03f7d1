/*
 * Holds the process-wide install options and the last recorded failure, which starts out as kNone.
 */
#include "installer/placing/install_state.h"

int InstallScope = 1;
UpdateOptions g_updateOptions;

namespace {

InstallFailure g_lastFailure = InstallFailure::kNone;

}  // namespace

InstallFailure LastInstallFailure() { return g_lastFailure; }

void SetInstallFailure(InstallFailure failure) { g_lastFailure = failure; }
