#include "installer/installer_entry.h"

#include <shellapi.h>

#include "common/unique_resource.h"
#include "installer/command_line.h"
#include "installer/install_procedure.h"
#include "installer/messages.h"
#include "installer/setup_window.h"
#include "installer/target_folder.h"

namespace {

int RunSetupWindow(HINSTANCE instance) {
  WNDCLASSW windowClass = {};
  windowClass.style = 0;
  windowClass.lpfnWndProc = SetupWndProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = kSetupWindowClass;
  // No message loop without a window: it would never end.
  if (RegisterClassW(&windowClass) == 0 ||
      CreateWindowExW(0, kSetupWindowClass, kSetupCaption, WS_POPUPWINDOW | WS_CAPTION | WS_VISIBLE,
                      100, 100, 400, 480, nullptr, nullptr, instance, nullptr) == nullptr) {
    // A window that failed half-way has posted its quit message, which would
    // close the message box at once.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    MessageBoxW(nullptr, kWindowFailedText, kSetupCaption, MB_ICONERROR);
    return 0;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace

int InstallerMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                  int /*showCommand*/) {
  int argc = 0;
  UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  if (!argv) {
    MessageBoxW(nullptr, kCommandLineUnreadableText, kSetupCaption, MB_ICONERROR);
    return 0;
  }
  CommandLineOptions options = ScanCommandLine(argc, argv.get());
  if (options.systemLevel) InstallScope = 0;

  PathBuffer defaultTarget;
  const wchar_t* targetPath = options.path;
  if (options.useDefaultPath) {
    if (!ComposeDefaultTarget(&defaultTarget)) {
      MessageBoxW(nullptr, kNoProgramFilesText, kSetupCaption, MB_ICONERROR);
      return 0;
    }
    targetPath = defaultTarget.Get();
  }

  if (!options.silent) return RunSetupWindow(instance);
  if (targetPath == nullptr) {
    MessageBoxW(nullptr, kNoUnattendedPathText, kSetupCaption, MB_ICONERROR);
    return 0;
  }
  int installed = RunInstall(nullptr, targetPath, options.installEmoji, options.createShortcuts,
                             options.noRegistryWrites, options.ungoogledMode, options.classicTheme);
  return installed != 0 ? 1 : 0;
}
