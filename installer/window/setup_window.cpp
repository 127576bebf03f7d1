#include "installer/window/setup_window.h"

#include <commctrl.h>
#include <shlobj.h>

#include "common/fixed_string.h"
#include "common/folder_path.h"
#include "common/event_log.h"
#include "common/installed_browser.h"
#include "common/unique_resource.h"
#include "common/texts.h"
#include "installer/placing/copy_progress.h"
#include "installer/placing/install_procedure.h"
#include "installer/placing/target_folder.h"
#include "installer/window/install_worker.h"
#include "installer/window/running_browser.h"
#include "installer/window/window_scale.h"

namespace {

// The controls in the order they are created; positions and sizes in the
// window's client area at 96 DPI, the design: at another DPI they scale with
// it, and a control whose text needs more room grows (see LayOut). Every
// one but the progress bar gets the font.
struct ControlSpec {
  const wchar_t* className;
  bool hasText;
  TextId text;
  DWORD style;
  int x, y, width, height;
  int id;
};

// The keyboard moves through the controls in creation order: Tab from tab
// stop to tab stop (the scope buttons are one stop, the checked one), the
// arrow keys within a group (WS_GROUP starts one). Only OK is the default
// button, so Enter installs wherever the focus is but on Cancel.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kCheckBox = kChild | WS_TABSTOP | BS_CHECKBOX;
constexpr DWORD kDisabledCheckBox = kCheckBox | WS_DISABLED;
// Automatic, so that the arrow keys select the button they move to.
constexpr DWORD kRadioButton = kChild | BS_AUTORADIOBUTTON;

const ControlSpec kControls[] = {
    {L"STATIC", true, TextId::kWindowPathLabel, kChild | WS_GROUP, 10, 10, 300, 25, kIdPath},
    {L"EDIT", false, TextId::kWindowPathLabel, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 50, 350, 25,
     kIdPath},
    {L"BUTTON", true, TextId::kWindowEmojiBox, kCheckBox | WS_GROUP, 10, 90, 200, 25, kIdEmoji},
    {L"BUTTON", true, TextId::kWindowShortcutsBox, kCheckBox, 10, 120, 300, 25, kIdShortcuts},
    {L"BUTTON", true, TextId::kWindowNoRegistryBox, kCheckBox, 10, 150, 300, 25, kIdNoRegistry},
    {L"BUTTON", true, TextId::kWindowUngoogledBox, kDisabledCheckBox, 10, 180, 300, 25, kIdUngoogled},
    {L"BUTTON", true, TextId::kWindowClassicBox, kDisabledCheckBox, 10, 210, 300, 25, kIdClassic},
    {L"BUTTON", true, TextId::kWindowCurrentUserButton, kRadioButton | WS_GROUP, 10, 240, 300, 25, kIdCurrentUser},
    {L"BUTTON", true, TextId::kWindowAllUsersButton, kRadioButton, 10, 270, 300, 25, kIdAllUsers},
    {L"BUTTON", true, TextId::kWindowOkButton, kChild | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 90, 340, 100, 25,
     kIdOk},
    {L"BUTTON", true, TextId::kWindowCancelButton, kChild | WS_TABSTOP | BS_PUSHBUTTON, 220, 340, 100, 25,
     kIdCancel},
    {PROGRESS_CLASSW, false, TextId::kWindowPathLabel, kChild | WS_GROUP, 10, 310, 300, 20, kIdProgress},
};
constexpr size_t kControlCount = sizeof(kControls) / sizeof(kControls[0]);

// The window's client area at 96 DPI is what a 400 x 480 window of this
// style leaves inside its frame there.
constexpr int kDesignWindowWidth = 400;
constexpr int kDesignWindowHeight = 480;
// The margin a grown control keeps from the window's edge, at 96 DPI.
constexpr int kDesignMargin = 10;

// How often the window measures the running copy for its progress bar.
constexpr UINT kCopyProgressTimer = 1;
constexpr UINT kCopyProgressIntervalMs = 50;

// The window's font and controls, for the life of the window. The font is
// made again for each DPI the window is shown at.
HFONT g_font = nullptr;
HWND g_controls[kControlCount] = {};
HWND g_pathBox = nullptr;
HWND g_emojiBox = nullptr;
HWND g_shortcutsBox = nullptr;
HWND g_noRegistryBox = nullptr;
HWND g_ungoogledBox = nullptr;
HWND g_classicBox = nullptr;
HWND g_okButton = nullptr;
HWND g_cancelButton = nullptr;
// Where the keyboard goes when the window gets the focus back: the control
// that had it when the window was deactivated, or the one chosen meanwhile.
HWND g_focus = nullptr;

// From OK until the install has ended (window thread only).
bool g_installing = false;
// While the "installing" notice is up, the install's result waits for it.
bool g_noticeShown = false;
bool g_resultWaiting = false;
int g_waitingResult = 0;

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

// The control the keyboard goes to, now when the window has the focus,
// else when it gets it back.
void MoveFocus(HWND window, HWND control) {
  g_focus = control;
  HWND focus = GetFocus();
  if (focus == window || (focus != nullptr && IsChild(window, focus))) SetFocus(control);
}

// Everything the person could change while the install runs; Cancel stays,
// to say that the install cannot be stopped halfway.
void EnableChoices(HWND window, bool enabled) {
  // The focus must not stay on a control that goes grey: the keyboard would
  // have nowhere to go.
  if (!enabled) MoveFocus(window, g_cancelButton);
  HWND choices[] = {g_pathBox, g_emojiBox, g_shortcutsBox, g_noRegistryBox,
                    GetDlgItem(window, kIdCurrentUser), GetDlgItem(window, kIdAllUsers), g_okButton};
  for (HWND control : choices) EnableWindow(control, enabled ? TRUE : FALSE);
  // The mode boxes only ever come back with the shortcuts.
  bool modes = enabled && IsChecked(g_shortcutsBox);
  EnableWindow(g_ungoogledBox, modes ? TRUE : FALSE);
  EnableWindow(g_classicBox, modes ? TRUE : FALSE);
  if (enabled) MoveFocus(window, g_pathBox);
}

// A log-off or shutdown while files are copied would leave no working
// browser: Windows Vista and later show this reason while the install
// holds them (WM_QUERYENDSESSION), earlier ones just do not end the session.
using ShutdownBlockReasonCreateFunction = BOOL(WINAPI*)(HWND window, const wchar_t* reason);
using ShutdownBlockReasonDestroyFunction = BOOL(WINAPI*)(HWND window);

FARPROC User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
}

void HoldSessionEnd(HWND window) {
  auto create = reinterpret_cast<ShutdownBlockReasonCreateFunction>(
      reinterpret_cast<void*>(User32Function("ShutdownBlockReasonCreate")));
  TextBuffer reason;
  (void)ComposeText(TextId::kSetupInstallingReason, &reason);
  if (create != nullptr) (void)create(window, reason.Get());  // without it, the refusal alone holds the session
}

void ReleaseSessionEnd(HWND window) {
  auto destroy = reinterpret_cast<ShutdownBlockReasonDestroyFunction>(
      reinterpret_cast<void*>(User32Function("ShutdownBlockReasonDestroy")));
  if (destroy != nullptr) (void)destroy(window);
}

void Install(HWND window) {
  int length = GetWindowTextLengthW(g_pathBox);
  UniqueHeapBuffer buffer(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                    (static_cast<SIZE_T>(length) + 1) * sizeof(wchar_t)));
  if (!buffer) return;
  GetWindowTextW(g_pathBox, static_cast<wchar_t*>(buffer.get()), length + 1);

  // A disabled box counts like any other.
  InstallChoices choices;
  choices.classicTheme = IsChecked(g_classicBox) ? 1 : 0;
  choices.ungoogledMode = IsChecked(g_ungoogledBox) ? 1 : 0;
  choices.noRegistryWrites = IsChecked(g_noRegistryBox) ? 1 : 0;
  choices.createShortcuts = IsChecked(g_shortcutsBox) ? 1 : 0;
  choices.installEmoji = IsChecked(g_emojiBox) ? 1 : 0;

  g_installing = true;
  EnableChoices(window, false);
  HoldSessionEnd(window);
  (void)SetTimer(window, kCopyProgressTimer, kCopyProgressIntervalMs, nullptr);  // without it the bar jumps from 10 to 50
  StartInstall(window, buffer.release(), choices);
}

void OnInstallDone(HWND window, int installed) {
  // The notice is answered first; it then hands the result on.
  if (g_noticeShown) {
    g_resultWaiting = true;
    g_waitingResult = installed;
    return;
  }
  FinishInstall();
  KillTimer(window, kCopyProgressTimer);
  ReleaseSessionEnd(window);
  g_installing = false;
  if (installed == 0) {
    // The install has said why, or the person declined the per-user
    // folder: they may change something and try again.
    EnableChoices(window, true);
    return;
  }
  ShowTextBox(window, BrowserLeftForPersonToStart() ? TextId::kSetupInstalledStartAgain : TextId::kSetupInstalled,
              TextId::kCommonCaption, MB_OK);
  PostQuitMessage(0);
}

// Cancel, the close button, Alt+F4 and WM_CLOSE while the install runs:
// stopped halfway, it would leave no working browser.
void ShowInstallingNotice(HWND window) {
  if (g_noticeShown) return;
  g_noticeShown = true;
  ShowTextBox(window, TextId::kSetupInstalling, TextId::kCommonCaption, MB_OK);
  g_noticeShown = false;
  if (!g_resultWaiting) return;
  g_resultWaiting = false;
  OnInstallDone(window, g_waitingResult);
}

void Cancel(HWND window) {
  if (g_installing) {
    ShowInstallingNotice(window);
    return;
  }
  if (ShowTextBox(window, TextId::kSetupCancelQuestion, TextId::kCommonCaption, MB_YESNO) != IDYES) return;
  ReleaseFont();
  PostQuitMessage(0);
}

void OnActivate(HWND window, WPARAM wParam) {
  if (LOWORD(wParam) != WA_INACTIVE) return;
  HWND focus = GetFocus();
  if (focus != nullptr && IsChild(window, focus)) g_focus = focus;
}

// The window itself takes no keys: the focus goes on to the control that
// had it, or to the first one.
void OnSetFocus(HWND window) {
  HWND focus = g_focus;
  if (focus == nullptr || !IsWindowEnabled(focus)) focus = GetNextDlgTabItem(window, nullptr, FALSE);
  if (focus != nullptr) SetFocus(focus);
}

void OnCopyProgressTimer() {
  int position = MeasureCopyProgress();
  if (position >= 0) ShowProgress(position);
}

// The face for the chosen language. Tahoma, the design's, holds the Latin,
// Greek, Cyrillic, Arabic, Hebrew and Vietnamese letters on every Windows
// from XP on. It has no Chinese, Japanese or Korean: Windows draws those
// through Tahoma's font link (the key "FontLink\SystemLink" under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion), whose first entry
// follows the system's locale, so Chinese on a Japanese system would take
// Japanese shapes. Those languages name their own face: the UI face of
// Windows 8 and later where it is installed, else the one every Windows has
// had since XP (with the East Asian language files installed, which XP x64
// and Server 2003 ask for in Regional and Language Options).
struct LanguageFaces {
  const char* tag;
  const wchar_t* faces[3];  // the first installed one; null ends the list
};
constexpr LanguageFaces kLanguageFaces[] = {
    {"ja", {L"Meiryo UI", L"MS UI Gothic", nullptr}},
    {"zh-CN", {L"Microsoft YaHei UI", L"SimSun", nullptr}},
    {"zh-TW", {L"Microsoft JhengHei UI", L"PMingLiU", nullptr}},
    {"ko", {L"Malgun Gothic", L"Gulim", nullptr}},
};
constexpr wchar_t kDesignFace[] = L"Tahoma";

int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

bool FaceInstalled(const wchar_t* face) {
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  size_t i = 0;
  for (; face[i] != 0 && i + 1 < LF_FACESIZE; ++i) wanted.lfFaceName[i] = face[i];
  wanted.lfFaceName[i] = 0;
  bool found = false;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  (void)EnumFontFamiliesExW(screen, &wanted, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

const wchar_t* FaceForChosenLanguage() {
  const char* tag = ChosenLanguageTag();
  for (const LanguageFaces& entry : kLanguageFaces) {
    size_t i = 0;
    while (entry.tag[i] != 0 && entry.tag[i] == tag[i]) ++i;
    if (entry.tag[i] != 0 || tag[i] != 0) continue;
    for (const wchar_t* face : entry.faces) {
      if (face != nullptr && FaceInstalled(face)) return face;
    }
  }
  return kDesignFace;
}

// The designed font at `dpi`: 14 pixels at 96 DPI, in the face of the
// chosen language.
HFONT MakeFont(UINT dpi) {
  return CreateFontW(ScaleToDpi(14, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     FaceForChosenLanguage());
}

// The room a control's text needs with `font`, its own frame included: the
// text as the control draws it (an access key's "&" takes no room), beside
// the box or circle of a check box or radio button, inside a button's or
// an edit box's border.
SIZE NeededSize(HWND control, const ControlSpec& row, HDC dc, UINT dpi) {
  SIZE needed = {0, 0};
  if (!row.hasText) return needed;
  wchar_t text[TextBuffer::kCapacity];
  int length = GetWindowTextW(control, text, static_cast<int>(TextBuffer::kCapacity));
  RECT box = {0, 0, 0, 0};
  (void)DrawTextW(dc, text, length, &box, DT_CALCRECT | DT_SINGLELINE);
  needed.cx = box.right - box.left;
  needed.cy = box.bottom - box.top;
  DWORD type = row.style & BS_TYPEMASK;
  bool isButtonClass = row.className[0] == L'B';
  if (isButtonClass && (type == BS_CHECKBOX || type == BS_AUTORADIOBUTTON)) {
    int mark = SystemMetricForDpi(SM_CXMENUCHECK, dpi);
    needed.cx += mark + ScaleToDpi(8, dpi);  // the mark, the gap after it, the focus frame
    if (needed.cy < mark) needed.cy = mark;
    needed.cy += ScaleToDpi(2, dpi);
  } else if (isButtonClass) {
    needed.cx += ScaleToDpi(16, dpi);
    needed.cy += ScaleToDpi(8, dpi);
  } else {
    needed.cx += ScaleToDpi(2, dpi);
  }
  return needed;
}

// Whether control `index` is the first of the table in its designed row.
bool FirstOfItsRow(size_t index) {
  for (size_t k = 0; k < index; ++k) {
    if (kControls[k].y == kControls[index].y) return false;
  }
  return true;
}

// What the row at the designed `y` grew in height: its tallest control's
// growth over the design.
int RowGrowth(const RECT* rects, int y, UINT dpi) {
  int growth = 0;
  for (size_t k = 0; k < kControlCount; ++k) {
    if (kControls[k].y != y) continue;
    int grown = (rects[k].bottom - rects[k].top) - ScaleToDpi(kControls[k].height, dpi);
    if (grown > growth) growth = grown;
  }
  return growth;
}

// Places the controls for `dpi` and sizes the client area to hold them;
// returns that client size. At 96 DPI with texts that fit, the design is
// kept exactly. Otherwise every control is its designed rectangle scaled,
// widened and heightened as its text needs: a row that grows taller pushes
// the rows below it down, a control that grows wider pushes the controls to
// its right in the same row, and the window grows to keep a margin around
// everything.
SIZE LayOut(HWND window, UINT dpi) {
  RECT rects[kControlCount];
  HDC dc = GetDC(window);
  HGDIOBJ previous = dc != nullptr ? SelectObject(dc, g_font) : nullptr;
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = kControls[i];
    SIZE needed = dc != nullptr ? NeededSize(g_controls[i], row, dc, dpi) : SIZE{0, 0};
    int width = ScaleToDpi(row.width, dpi);
    int height = ScaleToDpi(row.height, dpi);
    if (needed.cx > width) width = needed.cx;
    if (needed.cy > height) height = needed.cy;
    rects[i] = {ScaleToDpi(row.x, dpi), ScaleToDpi(row.y, dpi), 0, 0};
    rects[i].right = rects[i].left + width;
    rects[i].bottom = rects[i].top + height;
  }
  if (dc != nullptr) {
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
  }
  // Each control pushed right by what the controls before it in its row
  // grew, and down by what each row above it grew.
  int shifts[kControlCount][2] = {};
  for (size_t i = 0; i < kControlCount; ++i) {
    for (size_t j = 0; j < kControlCount; ++j) {
      if (kControls[j].y == kControls[i].y && kControls[j].x < kControls[i].x) {
        shifts[i][0] += (rects[j].right - rects[j].left) - ScaleToDpi(kControls[j].width, dpi);
      }
      if (kControls[j].y < kControls[i].y && FirstOfItsRow(j)) shifts[i][1] += RowGrowth(rects, kControls[j].y, dpi);
    }
  }
  for (size_t i = 0; i < kControlCount; ++i) OffsetRect(&rects[i], shifts[i][0], shifts[i][1]);
  SIZE client = {0, 0};
  RECT design = {0, 0, kDesignWindowWidth, kDesignWindowHeight};
  RECT frame = {0, 0, 0, 0};
  WindowRectForClient(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                      static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), kDesignDpi);
  client.cx = ScaleToDpi((design.right - design.left) - (frame.right - frame.left), dpi);
  client.cy = ScaleToDpi((design.bottom - design.top) - (frame.bottom - frame.top), dpi);
  int margin = ScaleToDpi(kDesignMargin, dpi);
  for (size_t i = 0; i < kControlCount; ++i) {
    if (rects[i].right + margin > client.cx) client.cx = rects[i].right + margin;
    if (rects[i].bottom + margin > client.cy) client.cy = rects[i].bottom + margin;
    (void)SetWindowPos(g_controls[i], nullptr, rects[i].left, rects[i].top, rects[i].right - rects[i].left,
                       rects[i].bottom - rects[i].top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return client;
}

// Makes the font for `dpi`, gives it to the controls and lays them out.
// False when the font cannot be made.
bool ApplyDpi(HWND window, UINT dpi, SIZE* client) {
  HFONT font = MakeFont(dpi);
  if (font == nullptr) return false;
  for (size_t i = 0; i < kControlCount; ++i) {
    if (kControls[i].id != kIdProgress) SendMessageW(g_controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  ReleaseFont();
  g_font = font;
  *client = LayOut(window, dpi);
  return true;
}

// The window's size for a client area of `client` at `dpi`.
SIZE WindowSizeFor(HWND window, SIZE client, UINT dpi) {
  RECT rect = {0, 0, client.cx, client.cy};
  WindowRectForClient(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                      static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Moved to a monitor of another scale: the size Windows suggests, laid out
// again with a font for the new DPI; grown where the texts need more.
void OnDpiChanged(HWND window, WPARAM wParam, const RECT* suggested) {
  UINT dpi = HIWORD(wParam);
  SIZE client;
  if (!ApplyDpi(window, dpi, &client)) return;  // the old font stays, still given to the controls
  SIZE size = WindowSizeFor(window, client, dpi);
  int width = suggested->right - suggested->left;
  int height = suggested->bottom - suggested->top;
  if (size.cx > width) width = size.cx;
  if (size.cy > height) height = size.cy;
  (void)SetWindowPos(window, nullptr, suggested->left, suggested->top, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT OnCreate(HWND window) {
  CarryOverFromTemp();
  HWND* controls = g_controls;
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlSpec& row = kControls[i];
    TextBuffer text;
    if (row.hasText) (void)ComposeText(row.text, &text);
    controls[i] = CreateWindowExW(0, row.className, row.hasText ? text.Get() : nullptr, row.style, row.x, row.y,
                                  row.width, row.height, window,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), nullptr, nullptr);
    // A window with a control missing would install something else than it shows.
    if (controls[i] == nullptr) return -1;
  }
  // A path reads from its drive on, left to right, in a mirrored window too.
  LONG_PTR pathStyle = GetWindowLongPtrW(controls[1], GWL_EXSTYLE);
  if ((pathStyle & WS_EX_LAYOUTRTL) != 0) {
    SetWindowLongPtrW(controls[1], GWL_EXSTYLE, pathStyle & ~static_cast<LONG_PTR>(WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT));
  }
  UINT dpi = WindowDpi(window);
  SIZE client;
  if (!ApplyDpi(window, dpi, &client)) return -1;
  SIZE size = WindowSizeFor(window, client, dpi);
  (void)SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  g_pathBox = controls[1];
  g_emojiBox = controls[2];
  g_shortcutsBox = controls[3];
  g_noRegistryBox = controls[4];
  g_ungoogledBox = controls[5];
  g_classicBox = controls[6];
  g_okButton = controls[9];
  g_cancelButton = controls[10];
  g_hProgress = controls[11];

  PrefillPath(g_pathBox);
  // "--system-level" may have chosen all users already: show what will be installed.
  SetChecked(InstallScope == 0 ? controls[8] : controls[7], true);
  SendMessageW(g_hProgress, PBM_SETPOS, 0, 0);
  return 0;
}

void OnCommand(HWND window, WPARAM wParam) {
  int id = LOWORD(wParam);
  // While the install runs only Cancel answers: the choices were read at
  // OK, the scope is read again by the shortcut step, and a greyed-out
  // control can still be clicked by a message.
  if (g_installing && id != kIdCancel && id != IDCANCEL) return;
  switch (id) {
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
    case IDCANCEL:  // Esc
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
    case kProgressMessage:
      ShowProgress(static_cast<int>(wParam));
      return 0;
    case kInstallDoneMessage:
      // Posted after the install's last progress message: the bar shows it.
      OnInstallDone(window, static_cast<int>(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kCopyProgressTimer) OnCopyProgressTimer();
      return 0;
    case DM_GETDEFID:  // Enter, through IsDialogMessageW
      return MAKELRESULT(kIdOk, DC_HASDEFID);
    case WM_ACTIVATE:
      OnActivate(window, wParam);
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFOCUS:
      OnSetFocus(window);
      return 0;
    case kDpiChangedMessage:
      OnDpiChanged(window, wParam, reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_CLOSE:
      if (g_installing) {
        ShowInstallingNotice(window);
        return 0;
      }
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_QUERYENDSESSION:
      if (g_installing) return FALSE;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_DESTROY:
      ReleaseFont();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
