#include "installer/package_source.h"

namespace {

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

int InstallFromPackage(HWND owner, const wchar_t* targetPath, int installEmoji, int createShortcuts,
                       int noRegistryWrites, int ungoogledMode, int classicTheme) {
  if (g_source == nullptr) {
    return RunInstall(owner, targetPath, installEmoji, createShortcuts, noRegistryWrites,
                      ungoogledMode, classicTheme);
  }
  InstallFailure prepared = g_source->prepare(owner);
  if (prepared != InstallFailure::kNone) {
    g_source->release();
    SetInstallFailure(prepared);
    return 0;
  }
  int installed = RunInstall(owner, targetPath, installEmoji, createShortcuts, noRegistryWrites,
                             ungoogledMode, classicTheme);
  g_source->release();
  return installed;
}
