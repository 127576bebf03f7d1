#pragma once

#include <windows.h>

#include "installer/install_procedure.h"

// Where RunInstall takes the package from: the current directory. The
// plain installer is started in the package folder; the one-file setup
// registers a source that unpacks its embedded package into a folder of its
// own and makes that the current directory first.
struct PackageSource {
  // Checks the package before anything on the machine is changed; called
  // once, at the start. Reports a failure itself and returns it.
  InstallFailure (*check)();
  // Makes the package ready. Reports a failure itself (message box, log)
  // and returns it; InstallFailure::kNone when the package is in place.
  // May report progress positions below 10 (ReportProgress).
  InstallFailure (*prepare)(HWND owner);
  // Removes what prepare made, whatever the outcome. Called after every
  // prepare, successful or not.
  void (*release)();
};

// The source for the rest of the process; null (the default): the current
// directory as it is.
void SetPackageSource(const PackageSource* source);
// Whether a source was set: this is the one-file setup.
bool HasPackageSource();
// The source's check; kNone without a source.
InstallFailure CheckPackageSource();

// Prepares the package, runs RunInstall with the same arguments, and
// releases the package. Returns RunInstall's result; 0 when the package
// could not be prepared (LastInstallFailure() then says why).
int InstallFromPackage(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
                       int noRegistryWrites, int ungoogledMode, int classicTheme);
