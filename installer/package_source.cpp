/*
 * Keeps one process-wide source pointer and routes the check, the package lookup and the install
 * through it; without a source the check passes, the lookup gives null and RunInstall runs alone.
 */
#include "installer/package_source.h"

namespace {

// Borrowed, not owned, and read without a lock: the source must outlive every later call here.
const PackageSource* g_source = nullptr;

}  // namespace

void SetPackageSource(const PackageSource* source) { g_source = source; }

bool HasPackageSource() { return g_source != nullptr; }

InstallFailure CheckPackageSource() {
  if (g_source == nullptr) return InstallFailure::kNone;
  InstallFailure failure = g_source->check();
  if (failure != InstallFailure::kNone) SetInstallFailure(failure);
  return failure;
}

ProductPackage* PackageFromSource() { return g_source != nullptr ? g_source->package() : nullptr; }

int InstallFromPackage(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
                       int noRegistryWrites, int ungoogledMode, int classicTheme) {
  if (g_source != nullptr) g_source->prepare();
  int installed = RunInstall(owner, targetPath, installEmoji, createShortcuts, noRegistryWrites,
                             ungoogledMode, classicTheme);
  if (g_source != nullptr) g_source->release();
  return installed;
}
