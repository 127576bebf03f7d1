#include "installer/window/install_worker.h"

#include "common/event_log.h"
#include "common/fixed_string.h"
#include "common/unique_resource.h"
#include "installer/package/package_source.h"
#include "installer/placing/install_procedure.h"
#include "installer/placing/user_folder.h"

namespace {

// The running install's inputs: written before its thread starts, read by
// that thread only, released after it ended.
struct InstallJob {
  HWND window = nullptr;
  UniqueHeapBuffer targetPath;
  InstallChoices choices = {};
  UniqueHandle thread;
};
InstallJob g_job;

int RunJob() {
  const wchar_t* targetPath = static_cast<const wchar_t*>(g_job.targetPath.get());
  PathBuffer userFolder;
  if (InstallScope != 0) {
    switch (ChooseWritableFolder(g_job.window, targetPath, &userFolder)) {
      case FolderChoice::kDeclined:
        return 0;
      case FolderChoice::kUserFolder:
        targetPath = userFolder.Get();
        break;
      case FolderChoice::kAsGiven:
        break;
    }
  }
  const InstallChoices& c = g_job.choices;
  return InstallFromPackage(g_job.window, targetPath, c.installEmoji, c.createShortcuts,
                            c.noRegistryWrites, c.ungoogledMode, c.classicTheme);
}

DWORD WINAPI InstallThread(void* /*unused*/) {
  int installed = RunJob();
  // Nothing may follow: the window waits for this thread once it has the message.
  PostMessageW(g_job.window, kInstallDoneMessage, static_cast<WPARAM>(installed), 0);
  return 0;
}

}  // namespace

void StartInstall(HWND window, void* targetPath, const InstallChoices& choices) {
  g_job.window = window;
  g_job.targetPath.reset(targetPath);
  g_job.choices = choices;
  g_job.thread.reset(CreateThread(nullptr, 0, InstallThread, nullptr, 0, nullptr));
  if (g_job.thread) return;
  // Installed without a thread, the window waits meanwhile, as it always
  // did; better than not installing.
  LogEvent(L"no thread for the install: it runs on the window's");
  InstallThread(nullptr);
}

void FinishInstall() {
  if (g_job.thread) (void)WaitForSingleObject(g_job.thread.get(), INFINITE);  // it is ending: it posted last
  g_job.thread.reset();
  g_job.targetPath.reset();
}
