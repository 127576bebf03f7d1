#pragma once

// What the command line or the setup window tells an install (RunInstall,
// install_procedure.h), and how the last one ended.

// 1 = install for the current user, 0 = for all users. Set by
// "--system-level" and by the setup window's scope buttons.
extern int InstallScope;
// What an unattended run does about a running browser and an older package
// (--close_browser, --allow_downgrade); each 0 or 1. The setup window asks
// the person instead.
struct UpdateOptions {
  int closeBrowser = 0;
  int allowDowngrade = 0;
};
extern UpdateOptions g_updateOptions;

// Why the last RunInstall of this process returned 0 (kNone after one that
// returned 1, or before any): what a deployment tool is told by exit code.
enum class InstallFailure {
  kNone,
  kNotWritable,       // this account may not write the folder, or read-only media
  kInUse,             // a file of the earlier installation is open
  kNoSpace,           // the volume cannot hold the product
  kNotInstallation,   // the folder is not a full path, too long, or holds other things
  kDamaged,           // the one-file setup's embedded package is damaged
  kAlreadyRunning,    // another setup or uninstall holds the setup lock
  kDowngrade,         // the package is older than the installation (unattended, no --allow_downgrade)
  kDeclined,          // the person chose Cancel or No to setup's question
  kUnsafeParent,      // an elevated run's folder lies below one that other users may change
  kOther,             // anything else; the log says what
};
InstallFailure LastInstallFailure();
// Records `failure` as the outcome of the run, for callers that fail before
// RunInstall (the one-file setup's own checks).
void SetInstallFailure(InstallFailure failure);
