#pragma once

#include <windows.h>

#include "installer/package/package_source.h"
#include "installer/placing/install_procedure.h"

// The one-file setup: the installer with its package inside its own file,
// after the image. It checks the package's digest and reads its list at the
// start, before anything on the machine changes. The staged way decodes
// the package straight into the staged folder beside the target, the font
// into memory; only the install in place unpacks it first into a private
// folder in the temporary folder (removing what killed runs left there),
// which it deletes afterwards.

// The package source of the program `module` (the setup's own image).
const PackageSource* OneFileSetupSource(HMODULE module);
