#include "installer/installer_entry.h"

#include <shellapi.h>

#include "common/event_log.h"
#include "common/setup_lock.h"
#include "common/unique_resource.h"
#include "installer/command_line.h"
#include "common/texts.h"
#include "installer/package/package_source.h"
#include "installer/placing/install_procedure.h"
#include "installer/placing/target_folder.h"
#include "installer/setup_exit_code.h"
#include "installer/window/setup_window.h"
#include "version.h"

namespace {

constexpr wchar_t kProgramName[] = L"Quillvane Setup";

}  // namespace

HWND CreateSetupWindow(HINSTANCE instance) {
  WNDCLASSW windowClass = {};
  windowClass.style = 0;
  windowClass.lpfnWndProc = SetupWndProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = kSetupWindowClass;
  // Registered once per process.
  if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  // Mirrored for a language that reads right to left; the window lays
  // itself out for its display scale as it is created.
  TextBuffer caption;
  (void)ComposeText(TextId::kCommonCaption, &caption);
  DWORD exStyle = ChosenLanguageIsRightToLeft() ? WS_EX_LAYOUTRTL : 0;
  return CreateWindowExW(exStyle, kSetupWindowClass, caption.Get(), WS_POPUPWINDOW | WS_CAPTION | WS_VISIBLE, 100,
                         100, 400, 480, nullptr, nullptr, instance, nullptr);
}

namespace {

int RunSetupWindow(HINSTANCE instance) {
  // No message loop without a window: it would never end.
  HWND window = CreateSetupWindow(instance);
  if (window == nullptr) {
    // A window that failed half-way has posted its quit message, which would
    // close the message box at once.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    LogEvent(L"the setup window could not be created");
    ShowTextBox(nullptr, TextId::kSetupWindowFailed, TextId::kCommonCaption, MB_ICONERROR);
    return 0;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab, the arrow keys, Enter and Esc work as in a dialog.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

// The unattended run's exit code: the installer's own 1 installed, 0 not;
// the one-file setup's per-cause codes.
int UnattendedExitCode(int installed) {
  if (HasPackageSource()) return ChooseOneFileSetupExitCode(installed, LastInstallFailure());
  return installed != 0 ? 1 : 0;
}

// The run ends before any install: the window's 0, or the unattended code
// for the failure recorded.
int ExitWithoutInstall(int silent) {
  return LogExit(kProgramName, silent ? UnattendedExitCode(0) : 0);
}

}  // namespace

int InstallerMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                  int /*showCommand*/) {
  int argc = 0;
  UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (!argv) {
    (void)ChooseLanguage(nullptr);
    ShowTextBox(nullptr, TextId::kSetupCommandLineUnreadable, TextId::kCommonCaption, MB_ICONERROR);
    return 0;
  }
  // A log that cannot be opened only means no log: the run goes on as asked.
  const wchar_t* logFile = FindLogSwitch(argc, argv.get());
  if (logFile != nullptr) (void)OpenEventLog(logFile);
  LogRunStart(kProgramName, L"" QV_VERSION_TEXT);

  CommandLineOptions options = ScanCommandLine(argc, argv.get());
  // Before any message box: every one speaks the language chosen.
  (void)ChooseLanguage(options.language);
  LogEvent(L"language: ", ChosenLanguageTagText());
  if (options.systemLevel) InstallScope = 0;
  // The window asks the person instead.
  if (options.silent) {
    g_updateOptions.closeBrowser = options.closeBrowser;
    g_updateOptions.allowDowngrade = options.allowDowngrade;
  }
  // Under a deployment tool nobody may be at the screen: a box would wait
  // for a click that never comes. The texts still reach the log.
  if (options.silent && options.noMessageBoxes) SuppressMessageBoxes(IDOK);

  // One setup at a time, the one-file setup and the uninstaller included:
  // two runs would clear and copy the same folder. Held until the process
  // ends, the setup window's whole life included.
  SetupLock lock;
  if (!TakeSetupLockForRun(&lock)) {
    SetInstallFailure(InstallFailure::kAlreadyRunning);
    ShowTextBox(nullptr, TextId::kCommonAlreadyRunning, TextId::kCommonCaption, MB_ICONERROR);
    return ExitWithoutInstall(options.silent);
  }

  // The one-file setup checks its package before anything on the machine
  // is changed (the window moves a folder as it opens).
  if (CheckPackageSource() != InstallFailure::kNone) {
    return ExitWithoutInstall(options.silent);
  }

  PathBuffer defaultTarget;
  const wchar_t* targetPath = options.path;
  if (options.useDefaultPath) {
    if (!ComposeDefaultTarget(&defaultTarget)) {
      ShowTextBox(nullptr, TextId::kSetupNoProgramFiles, TextId::kCommonCaption, MB_ICONERROR);
      SetInstallFailure(InstallFailure::kOther);
      return ExitWithoutInstall(options.silent);
    }
    targetPath = defaultTarget.Get();
  }

  if (!options.silent) {
    LogEvent(L"mode: setup window");
    return LogExit(kProgramName, RunSetupWindow(instance));
  }
  LogEvent(L"mode: unattended");
  if (targetPath == nullptr) {
    ShowTextBox(nullptr, TextId::kSetupNoUnattendedPath, TextId::kCommonCaption, MB_ICONERROR);
    SetInstallFailure(InstallFailure::kOther);
    return ExitWithoutInstall(options.silent);
  }
  int installed = InstallFromPackage(nullptr, targetPath, options.installEmoji,
                                     options.createShortcuts, options.noRegistryWrites,
                                     options.ungoogledMode, options.classicTheme);
  return LogExit(kProgramName, UnattendedExitCode(installed));
}
