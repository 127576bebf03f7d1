#pragma once

#include <windows.h>

#include "installer/install_procedure.h"
#include "installer/package_source.h"

// The one-file setup: the installer with its package inside its own file,
// after the image. It checks the package's digest at the start, unpacks it into a private
// folder in the temporary folder for the install (removing what killed
// runs left there first), and deletes that folder afterwards.

// The package source of the program `module` (the setup's own image).
const PackageSource* OneFileSetupSource(HMODULE module);
