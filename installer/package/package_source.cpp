/*
 * Holds the one package source of the process and forwards the installer's calls to it, with a
 * harmless default where none is set.
 */
#include "installer/package/package_source.h"

namespace {

const PackageSource* g_source = nullptr;

}  // namespace

// Only the pointer is kept, so the source must outlive its use.
void SetPackageSource(const PackageSource* source) { g_source = source; }

bool HasPackageSource() { return g_source != nullptr; }

InstallFailure CheckPackageSource() {
  if (g_source == nullptr) return InstallFailure::kNone;
  InstallFailure failure = g_source->check();
  if (failure != InstallFailure::kNone) SetInstallFailure(failure);
  return failure;
}

ProductPackage* PackageFromSource() { return g_source != nullptr ? g_source->package() : nullptr; }

void PreparePackageSource() {
  if (g_source != nullptr) g_source->prepare();
}

void ReleasePackageSource() {
  if (g_source != nullptr) g_source->release();
}
