#include "installer/setup_window.h"

#include <commctrl.h>
#include <shlobj.h>

#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/event_log.h"
#include "common/installed_browser.h"
#include "common/unique_resource.h"
#include "installer/install_procedure.h"
#include "installer/messages.h"
#include "installer/package_source.h"
#include "installer/target_folder.h"

namespace {

// The controls in the order they are created; positions and sizes in the
// window's client area. Every one but the progress bar gets the font.
struct ControlSpec {
  const wchar_t* className;
  const wchar_t* text;
  DWORD style;
  int x, y, width, height;
  int id;
};

constexpr DWORD kCheckBox = WS_CHILD | WS_VISIBLE | BS_CHECKBOX;
constexpr DWORD kDisabledCheckBox = kCheckBox | WS_DISABLED;
constexpr DWORD kRadioButton = WS_CHILD | WS_VISIBLE | BS_RADIOBUTTON;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON;

const ControlSpec kControls[] = {
    {L"STATIC", kPathLabelText, WS_CHILD | WS_VISIBLE, 10, 10, 300, 25, kIdPath},
    {L"EDIT", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 50, 350, 25, kIdPath},
    {L"BUTTON", kEmojiBoxText, kCheckBox, 10, 90, 200, 25, kIdEmoji},
    {L"BUTTON", kShortcutsBoxText, kCheckBox, 10, 120, 300, 25, kIdShortcuts},
    {L"BUTTON", kNoRegistryBoxText, kCheckBox, 10, 150, 300, 25, kIdNoRegistry},
    {L"BUTTON", kUngoogledBoxText, kDisabledCheckBox, 10, 180, 300, 25, kIdUngoogled},
    {L"BUTTON", kClassicBoxText, kDisabledCheckBox, 10, 210, 300, 25, kIdClassic},
    {L"BUTTON", kCurrentUserButtonText, kRadioButton, 10, 240, 300, 25, kIdCurrentUser},
    {L"BUTTON", kAllUsersButtonText, kRadioButton, 10, 270, 300, 25, kIdAllUsers},
    {L"BUTTON", kOkButtonText, kButton, 90, 340, 100, 25, kIdOk},
    {L"BUTTON", kCancelButtonText, kButton, 220, 340, 100, 25, kIdCancel},
    {PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, 10, 310, 300, 20, kIdProgress},
};
constexpr size_t kControlCount = sizeof(kControls) / sizeof(kControls[0]);

// The window's font and controls, for the life of the window.
HFONT g_font = nullptr;
HWND g_pathBox = nullptr;
HWND g_emojiBox = nullptr;
HWND g_shortcutsBox = nullptr;
HWND g_noRegistryBox = nullptr;
HWND g_ungoogledBox = nullptr;
HWND g_classicBox = nullptr;

void ReleaseFont() {
  if (g_font != nullptr) DeleteObject(g_font);
  g_font = nullptr;
}

// A folder "Quillvane" left in the temporary folder moves to the roaming
// application data, unless something is there already.
void CarryOverFromTemp() {
  PathBuffer source;
  DWORD length = GetTempPathW(PathBuffer::kCapacity, source.Data());
  if (length == 0 || length >= PathBuffer::kCapacity) return;
  source.Sync();
  if (source.Get()[source.Length() - 1] != L'\\' && !source.Append(L"\\")) return;
  if (!source.Append(L"Quillvane")) return;

  PathBuffer target;
  if (!ComposeShellFolderFile(CSIDL_APPDATA, L"\\Quillvane", &target)) return;
  (void)MoveFileExW(source.Get(), target.Get(), MOVEFILE_COPY_ALLOWED);  // nothing there: nothing to do
}

// The folder of an earlier installation, else the Program Files default; a
// default that does not fit leaves the box empty.
void PrefillPath(HWND pathBox) {
  UniqueHeapBuffer found(FindInstalledBrowser());
  if (found) {
    SetWindowTextW(pathBox, InstalledFolderOf(static_cast<const wchar_t*>(found.get())));
    return;
  }
  PathBuffer folder;
  if (ComposeDefaultTarget(&folder)) SetWindowTextW(pathBox, folder.Get());
}

bool IsChecked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void SetChecked(HWND box, bool checked) {
  SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Toggle(HWND box) { SetChecked(box, !IsChecked(box)); }

// The two mode boxes only mean something with shortcuts: they follow the
// shortcuts box's enabled state and keep their own check states, except
// that unchecking the shortcuts unchecks the ungoogled box.
void ToggleShortcutGroup() {
  if (IsChecked(g_shortcutsBox)) {
    EnableWindow(g_ungoogledBox, FALSE);
    EnableWindow(g_classicBox, FALSE);
    SetChecked(g_shortcutsBox, false);
    SetChecked(g_ungoogledBox, false);
    return;
  }
  EnableWindow(g_ungoogledBox, TRUE);
  EnableWindow(g_classicBox, TRUE);
  SetChecked(g_shortcutsBox, true);
}

void SelectScope(HWND window, int clicked, int other, int scope) {
  SetChecked(GetDlgItem(window, clicked), true);
  SetChecked(GetDlgItem(window, other), false);
  InstallScope = scope;
}

void Install(HWND window) {
  int length = GetWindowTextLengthW(g_pathBox);
  UniqueHeapBuffer buffer(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                    (static_cast<SIZE_T>(length) + 1) * sizeof(wchar_t)));
  if (!buffer) return;
  wchar_t* targetPath = static_cast<wchar_t*>(buffer.get());
  GetWindowTextW(g_pathBox, targetPath, length + 1);

  // A disabled box counts like any other.
  int classicTheme = IsChecked(g_classicBox) ? 1 : 0;
  int ungoogledMode = IsChecked(g_ungoogledBox) ? 1 : 0;
  int noRegistryWrites = IsChecked(g_noRegistryBox) ? 1 : 0;
  int createShortcuts = IsChecked(g_shortcutsBox) ? 1 : 0;
  int installEmoji = IsChecked(g_emojiBox) ? 1 : 0;
  if (InstallFromPackage(window, targetPath, installEmoji, createShortcuts, noRegistryWrites,
                         ungoogledMode, classicTheme) == 0) {
    return;  // RunInstall has said why; the user may change something and try again
  }
  ShowMessageBox(window, kInstalledText, kSetupCaption, MB_OK);
  PostQuitMessage(0);
}

void Cancel(HWND window) {
  if (ShowMessageBox(window, kCancelQuestionText, kSetupCaption, MB_YESNO) != IDYES) return;
  ReleaseFont();
  PostQuitMessage(0);
}

LRESULT OnCreate(HWND window) {
  CarryOverFromTemp();
  g_font = CreateFontW(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  if (g_font == nullptr) return -1;

  HWND controls[kControlCount];
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = kControls[i];
    controls[i] = CreateWindowExW(0, row.className, row.text, row.style, row.x, row.y, row.width,
                                  row.height, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)),
                                  nullptr, nullptr);
    // A window with a control missing would install something else than it shows.
    if (controls[i] == nullptr) return -1;
    if (row.id != kIdProgress) SendMessageW(controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(g_font), TRUE);
  }
  g_pathBox = controls[1];
  g_emojiBox = controls[2];
  g_shortcutsBox = controls[3];
  g_noRegistryBox = controls[4];
  g_ungoogledBox = controls[5];
  g_classicBox = controls[6];
  g_hProgress = controls[11];

  PrefillPath(g_pathBox);
  // "--system-level" may have chosen all users already: show what will be installed.
  SetChecked(InstallScope == 0 ? controls[8] : controls[7], true);
  SendMessageW(g_hProgress, PBM_SETPOS, 0, 0);
  return 0;
}

void OnCommand(HWND window, WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case kIdEmoji:
      Toggle(g_emojiBox);
      break;
    case kIdShortcuts:
      ToggleShortcutGroup();
      break;
    case kIdNoRegistry:
      Toggle(g_noRegistryBox);
      break;
    case kIdUngoogled:
      Toggle(g_ungoogledBox);
      break;
    case kIdClassic:
      Toggle(g_classicBox);
      break;
    case kIdOk:
      Install(window);
      break;
    case kIdCancel:
      Cancel(window);
      break;
    case kIdCurrentUser:
      if (HIWORD(wParam) == BN_CLICKED) SelectScope(window, kIdCurrentUser, kIdAllUsers, 1);
      break;
    case kIdAllUsers:
      if (HIWORD(wParam) == BN_CLICKED) SelectScope(window, kIdAllUsers, kIdCurrentUser, 0);
      break;
    default:
      break;  // the path box's notifications among them
  }
}

}  // namespace

LRESULT CALLBACK SetupWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(window);
    case WM_COMMAND:
      OnCommand(window, wParam);
      return 0;
    case WM_DESTROY:
      ReleaseFont();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
