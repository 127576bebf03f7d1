#pragma once

#include <windows.h>

#include "installer/package/product_package.h"
#include "installer/placing/install_state.h"

// Where RunInstall takes the package from. The plain installer is started
// in the package folder and takes the folder in its current directory; the
// one-file setup registers a source whose package is in its own file.
struct PackageSource {
  // Checks the package before anything on the machine is changed; called
  // once, at the start. Reports a failure itself and returns it.
  InstallFailure (*check)();
  // The package, once checked.
  ProductPackage* (*package)();
  // Before each install: tidies what killed runs left. Changes nothing of
  // an installation.
  void (*prepare)();
  // Removes what the install made of the package for itself (an unpacking
  // folder), whatever the outcome. Called after every install.
  void (*release)();
};

// The source for the rest of the process; null (the default): the current
// directory as it is.
void SetPackageSource(const PackageSource* source);
// Whether a source was set: this is the one-file setup.
bool HasPackageSource();
// The source's check; kNone without a source.
InstallFailure CheckPackageSource();
// The source's package; null without a source.
ProductPackage* PackageFromSource();
// The source's prepare and release (InstallFromPackage, install_procedure.h);
// nothing without a source.
void PreparePackageSource();
void ReleasePackageSource();
